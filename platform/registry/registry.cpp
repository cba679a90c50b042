// The Reg*A functions: an open key is a root and a path, resolved against the hive on disk at each call, so
// changes made by another process sharing the data directory are seen at once.
#include "platform/registry/registry.h"

#include "platform/registry/store.h"

#include <cstring>
#include <map>
#include <mutex>

namespace platform::registry {
namespace {

// Carries out registry calls on TheStore, with handles that stand for a root, a path and access
// rights rather than for a loaded key. Calls that work on a key start with Resolve, which yields a
// predefined root or a copy of a KeyTable entry. Reads then look the path up in a shared, constant
// hive, while changes look it up again inside the function given to Modify, which reports through
// changed whether it altered anything. A handle can therefore outlive its key, and ReadOpenKey
// answers that with ERROR_KEY_DELETED. The handle table is shared by the whole process and guarded
// by its own mutex.
struct OpenKey {
    Root root = Root::CurrentUser;
    std::vector<std::string> path;
    REGSAM access = 0;
};

// Maps handle numbers to OpenKey records. Get copies the record out under the lock, so a caller
// can go on using it while another thread closes the handle.
class KeyTable {
public:
    HKEY Add(OpenKey key) {
        std::lock_guard<std::mutex> hold(lock_);
        // Multiples of 4 below the predefined keys, never 0, never one still open.
        do {
            // next_ starts at 0xFC, so the first handle is 0x100. After 0x7FFFFFF0 the count
            // begins again at 0x100, and the loop steps over handles still open from the earlier
            // round.
            next_ = next_ >= 0x7FFFFFF0u ? 0x100u : next_ + 4;
        } while (keys_.count(next_));
        keys_[next_] = std::move(key);
        return next_;
    }
    bool Get(HKEY h, OpenKey& out) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = keys_.find(h);
        if (it == keys_.end())
            return false;
        out = it->second;
        return true;
    }
    bool Remove(HKEY h) {
        std::lock_guard<std::mutex> hold(lock_);
        return keys_.erase(h) > 0;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        keys_.clear();
    }

private:
    mutable std::mutex lock_;
    std::map<HKEY, OpenKey> keys_;
    HKEY next_ = 0xFC;
};

// Built on first use, so registry calls made while other globals are still being constructed find
// a working table.
KeyTable& Keys() {
    static KeyTable table;
    return table;
}

// The later checks test specific KEY_ bits, so generic rights are replaced here by the sets they
// stand for. The 32-bit and 64-bit view flags are dropped and play no part in finding a key.
REGSAM Normalize(REGSAM sam) {
    REGSAM out = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY | GENERIC_READ | GENERIC_WRITE | GENERIC_ALL);
    if (sam & GENERIC_READ)
        out |= KEY_READ;
    if (sam & GENERIC_WRITE)
        out |= KEY_WRITE;
    if (sam & GENERIC_ALL)
        out |= KEY_ALL_ACCESS;
    return out;
}

// The predefined roots are not in the table; they resolve to an empty path with full access.
// Because out is a copy, callers can extend its path to reach a subkey without touching the
// handle.
DWORD Resolve(HKEY h, OpenKey& out) {
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE) {
        out = OpenKey{h == HKEY_CURRENT_USER ? Root::CurrentUser : Root::LocalMachine, {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    return Keys().Get(h, out) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The key an open handle names, as its hive holds it now; *hive keeps that hive alive for the caller.
DWORD ReadOpenKey(HKEY h, REGSAM need, std::shared_ptr<const Hive>* hive, const Key** key) {
    OpenKey open;
    if (DWORD e = Resolve(h, open))
        return e;
    // One shared bit is enough to pass, which is exact only while need is a single right, as it is
    // for the callers here.
    if (!(open.access & need))
        return ERROR_ACCESS_DENIED;
    DWORD error = ERROR_SUCCESS;
    *hive = TheStore().Read(open.root, &error);
    if (!*hive)
        return error;
    *key = (*hive)->Find(open.path);
    // The path was found when the handle was made, so failing to find it now means the key has
    // gone since.
    return *key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// "A\B\C" relative to a key. A trailing backslash is accepted, as Windows does; a leading one or an empty
// part in the middle is not. Names and depth beyond Windows' bounds are refused as Windows refuses them.
DWORD AppendSubKey(LPCSTR subKey, std::vector<std::string>& path) {
    // A null or empty name adds nothing, which lets RegOpenKeyExA make a second handle to the same
    // key.
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::string_view s(subKey);
    if (s.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (s.back() == '\\')
        s.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t bs = s.find('\\', start);
        std::string_view part =
            s.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        // path already holds the parts of the open key, so the depth is counted from the root.
        if (part.size() > kMaxKeyNameLength || path.size() >= kMaxKeyDepth)
            return ERROR_INVALID_PARAMETER;
        // Parts are added as they are read, so an error in a later part leaves path half extended.
        // Callers pass a local copy and give it up on error.
        path.emplace_back(part);
        if (bs == std::string_view::npos)
            return ERROR_SUCCESS;
        start = bs + 1;
    }
}

// A null name and an empty one both mean the key's default value.
std::string ValueName(LPCSTR name) {
    return name ? std::string(name) : std::string();
}

// Copies a value out with Windows' buffer rules: the size is always reported, the data only when it fits.
DWORD CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (type)
        *type = v.type;
    DWORD needed = static_cast<DWORD>(v.data.size());
    // Null data is a size query and succeeds. Otherwise *size is the buffer's capacity on entry: 2
    // for a four-byte value gives ERROR_MORE_DATA and sets *size to 4. RegQueryValueExA has
    // already refused data without size, so *size can be read here.
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed)
            std::memcpy(data, v.data.data(), needed);
    }
    if (size)
        *size = needed;
    return ERROR_SUCCESS;
}

} // namespace

void ResetForTesting(const std::string& autostartDir) {
    // Handles from before the reset stop resolving, since their paths belong to the old contents.
    // The counter runs on, so their numbers are not handed out again at once.
    Keys().Clear();
    TheStore().Reset();
    TheStore().SetAutostartDirectory(autostartDir);
}

} // namespace platform::registry

using namespace platform::registry;

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    // Past this check the result is set to 0 before anything else can fail, and 0 is a number the
    // table does not give out.
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = 0;
    OpenKey key;
    if (DWORD e = Resolve(hKey, key))
        return static_cast<LSTATUS>(e);
    if (DWORD e = AppendSubKey(lpSubKey, key.path))
        return static_cast<LSTATUS>(e);
    DWORD error = ERROR_SUCCESS;
    auto hive = TheStore().Read(key.root, &error);
    if (!hive)
        return static_cast<LSTATUS>(error);
    if (!hive->Find(key.path))
        return ERROR_FILE_NOT_FOUND;
    // key began as a copy of the parent's record; the rights asked for now replace the parent's
    // and are what later calls test.
    key.access = Normalize(samDesired);
    *phkResult = Keys().Add(std::move(key));
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = 0;
    // Volatile keys would vanish at logoff; the store keeps only non-volatile ones.
    if (dwOptions != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    OpenKey parent;
    if (DWORD e = Resolve(hKey, parent))
        return static_cast<LSTATUS>(e);
    // parent keeps the handle's own path and rights, both still needed once key.path has been
    // extended.
    OpenKey key = parent;
    if (DWORD e = AppendSubKey(lpSubKey, key.path))
        return static_cast<LSTATUS>(e);

    DWORD error = ERROR_SUCCESS;
    auto hive = TheStore().Read(key.root, &error);
    if (!hive)
        return static_cast<LSTATUS>(error);
    bool created = false;
    if (!hive->Find(key.path)) {
        // Opening an existing key does not need this right; it is asked of the parent handle only
        // when a key has to be made.
        if (!(parent.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        const std::vector<std::string> parentPath = parent.path;
        // The hive may have changed since it was read above, so the parent is looked up again
        // here. created is filled by Create rather than inferred from the earlier look, and
        // decides both changed and the reported disposition.
        error = TheStore().Modify(key.root, [&](Hive& h, bool& changed) -> DWORD {
            if (!h.Find(parentPath))
                return ERROR_KEY_DELETED;
            h.Create(key.path, &created);
            changed = created;
            return ERROR_SUCCESS;
        });
        if (error)
            return static_cast<LSTATUS>(error);
    }
    key.access = Normalize(samDesired);
    *phkResult = Keys().Add(std::move(key));
    if (lpdwDisposition)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    // A buffer without lpcbData has no known capacity and is refused; leaving out both asks for
    // the type or mere existence.
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Hive> hive;
    const Key* k = nullptr;
    if (DWORD e = ReadOpenKey(hKey, KEY_QUERY_VALUE, &hive, &k))
        return static_cast<LSTATUS>(e);
    const Value* v = k->FindValue(ValueName(lpValueName));
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    return static_cast<LSTATUS>(CopyData(*v, lpType, lpData, lpcbData));
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    // Null data with a count of 0 is accepted and stores an empty value.
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    std::string name = ValueName(lpValueName);
    if (name.size() > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (DWORD e = Resolve(hKey, key))
        return static_cast<LSTATUS>(e);
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    Value value{name, dwType, std::vector<BYTE>(lpData, lpData + cbData)};
    return static_cast<LSTATUS>(TheStore().Modify(key.root, [&](Hive& h, bool& changed) -> DWORD {
        Key* k = h.Find(key.path);
        if (!k)
            return ERROR_KEY_DELETED;
        const Value* old = k->FindValue(name);
        // Setting the type and data a value already has leaves changed false, and the call still
        // succeeds.
        changed = !old || old->type != value.type || old->data != value.data;
        if (changed)
            k->SetValue(value);
        return ERROR_SUCCESS;
    }));
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    OpenKey key;
    if (DWORD e = Resolve(hKey, key))
        return static_cast<LSTATUS>(e);
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::string name = ValueName(lpValueName);
    return static_cast<LSTATUS>(TheStore().Modify(key.root, [&](Hive& h, bool& changed) -> DWORD {
        Key* k = h.Find(key.path);
        if (!k)
            return ERROR_KEY_DELETED;
        // A missing value leaves changed false and is reported as ERROR_FILE_NOT_FOUND.
        changed = k->DeleteValue(name);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }));
}

LSTATUS RegCloseKey(HKEY hKey) {
    // The predefined roots have no table entry, so Remove would call them invalid. Closing one
    // does nothing and it stays usable.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    return Keys().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey || !*lpSubKey)
        return ERROR_INVALID_PARAMETER;
    OpenKey key;
    if (DWORD e = Resolve(hKey, key))
        return static_cast<LSTATUS>(e);
    std::vector<std::string> parentPath = key.path;
    if (DWORD e = AppendSubKey(lpSubKey, key.path))
        return static_cast<LSTATUS>(e);
    // The key is removed through its parent: A\B below a root gives the path A, B and the parent
    // path A. An empty name was refused above, so the path has at least one part and end() - 1 is
    // valid.
    parentPath.assign(key.path.begin(), key.path.end() - 1);
    return static_cast<LSTATUS>(TheStore().Modify(key.root, [&](Hive& h, bool& changed) -> DWORD {
        Key* parent = h.Find(parentPath);
        const Key* victim = parent ? parent->FindSubkey(key.path.back()) : nullptr;
        if (!victim)
            return ERROR_FILE_NOT_FOUND;
        // Only a key without subkeys can go, so a tree has to be deleted from its leaves upwards.
        if (!victim->Subkeys().empty())
            return ERROR_ACCESS_DENIED;
        changed = parent->DeleteSubkey(key.path.back());
        return ERROR_SUCCESS;
    }));
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Hive> hive;
    const Key* k = nullptr;
    if (DWORD e = ReadOpenKey(hKey, KEY_QUERY_VALUE, &hive, &k))
        return static_cast<LSTATUS>(e);
    // Callers count up from 0 until they get this code. The hive is read anew on each call, so
    // dwIndex is a position in the hive as it is now.
    if (dwIndex >= k->Values().size())
        return ERROR_NO_MORE_ITEMS;
    const Value& v = k->Values()[dwIndex];
    // Strictly greater, to leave room for the terminator: a five-letter name needs a capacity of
    // 6. Both tests must come before *lpcbData is overwritten below, since it is the capacity on
    // entry and the needed size on return.
    bool nameFits = *lpcchValueName > v.name.size();
    bool dataFits = !lpData || *lpcbData >= v.data.size();
    if (lpType)
        *lpType = v.type;
    if (lpcbData)
        *lpcbData = static_cast<DWORD>(v.data.size());
    if (!nameFits || !dataFits)
        return ERROR_MORE_DATA;
    // The copy includes the terminator, but the length handed back does not, so a caller reusing
    // the variable must restore the capacity first.
    std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    if (lpData && !v.data.empty())
        std::memcpy(lpData, v.data.data(), v.data.size());
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    std::shared_ptr<const Hive> hive;
    const Key* k = nullptr;
    if (DWORD e = ReadOpenKey(hKey, KEY_ENUMERATE_SUB_KEYS, &hive, &k))
        return static_cast<LSTATUS>(e);
    if (dwIndex >= k->Subkeys().size())
        return ERROR_NO_MORE_ITEMS;
    const std::string& name = k->Subkeys()[dwIndex].Name();
    // Equal is too small as well, because the terminator needs a place. *lpcchName is left as it
    // was in that case.
    if (*lpcchName <= name.size())
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // Classes and write times are not kept.
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}
