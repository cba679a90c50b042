/*
 * Emulates the Windows module loader with one locked table. Registration files a module's exports
 * under a normalized name and assigns its handle; loading and freeing only move a reference count,
 * and a routine is found by going from handle to module to routine name. Handle and routine
 * lookups see a module only while its count is above zero, so a caller has to load it before
 * asking for its routines.
 */
#include "platform/kernel/modules.h"

#include "platform/kernel/kernel.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace platform {
namespace {

struct Module {
    ModuleExports exports;
    HMODULE handle = 0;
    // Open references. Registering the same key again keeps this count and the handle;
    // unregistering drops both with the entry.
    int loads = 0;
};

struct ModuleTable {
    std::mutex lock;
    std::map<std::string, Module> byName; // lower-case base name without ".dll"
    // The first module gets 0x10000000, the second 0x10010000. Unregistering does not give a
    // handle back.
    HMODULE next = 0x10000000;
};

ModuleTable& Table() {
    static auto* table = new ModuleTable(); // outlives the global objects that free their modules at exit
    return *table;
}

// "C:\\Windows\\System32\\RASAPI32.DLL" and "rasapi32" name the same module.
std::string Key(std::string name) {
    auto slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // The size test leaves a bare ".dll" as it is instead of turning it into an empty key. The
    // suffix is compared after lower-casing, so ".DLL" is cut as well.
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0)
        name.resize(name.size() - 4);
    return name;
}

} // namespace

void RegisterModule(const std::string& name, ModuleExports exports) {
    auto& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto& m = t.byName[Key(name)];
    m.exports = std::move(exports);
    // Zero marks an entry that the lookup above has just created; a module registered again keeps
    // the handle its callers already hold.
    if (m.handle == 0) {
        m.handle = t.next;
        t.next += 0x10000;
    }
}

void UnregisterModule(const std::string& name) {
    auto& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    t.byName.erase(Key(name));
}

int ModuleLoadCount(const std::string& name) {
    auto& t = Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byName.find(Key(name));
    return it == t.byName.end() ? 0 : it->second.loads;
}

} // namespace platform

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& t = platform::Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byName.find(platform::Key(name));
    if (it == t.byName.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    ++it->second.loads;
    return it->second.handle;
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name)
        return 0x00400000; // the executable's own image base
    auto& t = platform::Table();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.byName.find(platform::Key(name));
    if (it == t.byName.end() || it->second.loads == 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return it->second.handle;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    auto& t = platform::Table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto& [key, m] : t.byName) {
        if (m.handle != module || m.loads == 0)
            continue;
        // Tested before the map lookup, which would build a string from the pointer: an ordinal is
        // a small integer there, not the address of text.
        if (!name || IS_INTRESOURCE(name))
            break; // ordinals are not exported by our modules
        auto r = m.exports.routines.find(name);
        if (r == m.exports.routines.end())
            break;
        return r->second;
    }
    // Only a zero handle is reported as invalid; an unknown or unloaded one gives the same error
    // as a missing routine.
    SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    auto& t = platform::Table();
    std::lock_guard<std::mutex> hold(t.lock);
    for (auto& [key, m] : t.byName) {
        if (m.handle == module && m.loads > 0) {
            // At zero the entry stays registered, so a later load returns the same handle.
            --m.loads;
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
