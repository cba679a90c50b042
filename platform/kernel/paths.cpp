#include "platform/kernel/paths.h"

#include "platform/kernel/kernel.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

// The install folders, given by the build; a build that names none makes no program an installed one.
#ifndef RAVELINK_INSTALL_PROGRAMS
#define RAVELINK_INSTALL_PROGRAMS ""
#define RAVELINK_INSTALL_DATA ""
#define RAVELINK_INSTALL_SETTINGS ""
#endif

namespace platform {
namespace {

std::mutex g_lock; // constant-initialized and trivially destroyed

// Built on first use and never destroyed: global objects of the program use paths while they are
// constructed, before this file's own globals would be, and while they are destroyed at exit.
std::string& DataDirSetting() {
    static auto* dir = new std::string;
    return *dir;
}
std::string& ExeOverrideSetting() {
    static auto* exe = new std::string;
    return *exe;
}

InstalledLayout& LayoutOverride() {
    static auto* layout = new InstalledLayout;
    return *layout;
}

std::string DefaultDataDirectory() {
    if (const char* env = std::getenv("RAVELINK_DATA_DIR"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::string(xdg) + "/ravelink";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/ravelink";
    return "/tmp/ravelink-" + std::to_string(getuid());
}

} // namespace

std::string DataDirectory() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::string& dir = DataDirSetting();
    if (dir.empty())
        dir = DefaultDataDirectory();
    return dir;
}

void SetDataDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_lock);
    DataDirSetting() = dir;
}

std::string ToLinuxPath(const std::string& windowsPath) {
    std::string p = windowsPath;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        std::string rest = p.substr(2);
        if (drive == 'Z')
            return rest.empty() ? "/" : rest;
        return DataDirectory() + "/drive_" + static_cast<char>(std::tolower(drive)) + rest;
    }
    return p; // relative paths stay relative
}

std::string ToWindowsPath(const std::string& linuxPath) {
    std::string p = linuxPath;
    std::string prefix;
    if (!p.empty() && p[0] == '/') {
        std::string cdrive = DataDirectory() + "/drive_c";
        if (p.compare(0, cdrive.size(), cdrive) == 0 &&
            (p.size() == cdrive.size() || p[cdrive.size()] == '/')) {
            prefix = "C:";
            p = p.substr(cdrive.size());
            if (p.empty())
                p = "/";
        } else {
            prefix = "Z:";
        }
    }
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return prefix + p;
}

std::string ExecutablePath() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!ExeOverrideSetting().empty())
            return ExeOverrideSetting();
    }
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExecutableDirectory() {
    return fs::path(ExecutablePath()).parent_path().string();
}

void SetExecutablePathForTesting(const std::string& linuxPath) {
    std::lock_guard<std::mutex> hold(g_lock);
    ExeOverrideSetting() = linuxPath;
}

InstalledLayout InstalledLayoutOfBuild() {
    return {RAVELINK_INSTALL_PROGRAMS, RAVELINK_INSTALL_DATA, RAVELINK_INSTALL_SETTINGS};
}

void SetInstalledLayoutForTesting(const InstalledLayout& layout) {
    std::lock_guard<std::mutex> hold(g_lock);
    LayoutOverride() = layout;
}

namespace {

InstalledLayout CurrentLayout() {
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!LayoutOverride().programs.empty())
            return LayoutOverride();
    }
    return InstalledLayoutOfBuild();
}

// A folder's path without "." and ".." parts or a trailing separator, so that two spellings compare equal.
fs::path FolderPath(const fs::path& folder) {
    fs::path p = folder.lexically_normal();
    if (!p.has_filename() && p.has_relative_path())
        p = p.parent_path();
    return p;
}

// The installed copy of a file beside an installed program: the settings files' defaults in the settings
// folder, everything else (img, services) in the data folder. Empty when the program runs from anywhere but
// the programs' install folder, or the path is not in the program's folder.
std::string InstalledPathFor(const std::string& linuxPath) {
    InstalledLayout layout = CurrentLayout();
    if (layout.programs.empty())
        return {};
    fs::path programs = FolderPath(layout.programs);
    if (FolderPath(fs::path(ExecutablePath()).parent_path()) != programs)
        return {};
    std::error_code ec;
    fs::path abs = fs::absolute(linuxPath, ec);
    if (ec)
        return {};
    fs::path rel = abs.lexically_normal().lexically_relative(programs);
    if (rel.empty() || rel == "." || *rel.begin() == "..")
        return {};
    bool settings = rel.begin()->extension() == ".ini";
    return (fs::path(settings ? layout.settings : layout.data) / rel).string();
}

// The per-user store mirrors the program folder under the data directory.
std::string StorePathFor(const std::string& linuxPath) {
    fs::path abs = fs::absolute(linuxPath).lexically_normal();
    return DataDirectory() + "/store" + abs.string();
}

} // namespace

std::string WritablePathFor(const std::string& linuxPath) {
    std::string store = StorePathFor(linuxPath);
    std::error_code ec;
    if (fs::exists(store, ec))
        return store;
    // An installed program's folders belong to the package, even to root: its users write their own copies.
    if (InstalledPathFor(linuxPath).empty()) {
        fs::path p(linuxPath);
        fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        bool exists = fs::exists(p, ec);
        bool writable = exists ? access(p.c_str(), W_OK) == 0 : access(dir.c_str(), W_OK) == 0;
        if (writable && (!exists || access(dir.c_str(), W_OK) == 0))
            return linuxPath;
    }
    fs::create_directories(fs::path(store).parent_path(), ec);
    return store;
}

std::string ReadablePathFor(const std::string& linuxPath) {
    std::string store = StorePathFor(linuxPath);
    std::error_code ec;
    if (fs::exists(store, ec))
        return store;
    std::string installed = InstalledPathFor(linuxPath);
    return installed.empty() ? linuxPath : installed;
}

} // namespace platform

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
    if (module != 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = platform::ToWindowsPath(platform::ExecutablePath());
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}
