// The Linux side of the registry: hive files in the data directory, the cross-process lock, the
// autostart mirror of the Run key, and the switches tests need.
//
// Files: <data dir>/HKLM.reg and <data dir>/HKCU.reg, with <hive>.lock beside them. A change is written to
// a new file of its own beside the hive, flushed and renamed over the hive while the lock is held, so a
// reader or a killed writer only ever sees the old or the new file; what killed writers leave is removed by
// the next change. A data directory that other users may write to (or that belongs to another user) is
// refused with a message on standard error, and every call on it fails with ERROR_ACCESS_DENIED. A hive
// that cannot be parsed is renamed to <hive>.broken-<timestamp>, reported on standard error, and the
// defaults are used.
//
// Threads: the registry's functions (registry.h) call the store from any thread; its lock guards the
// cached hives, the problems and the refused folders, and is held across a whole read or read-modify-write.
// Between processes the lock files order the writers.
#pragma once

#include "platform/kernel/win_types.h"
#include "platform/registry/hive.h"

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::registry {

enum class Root { LocalMachine, CurrentUser };

std::string RootName(Root root); // "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"
std::string HivePath(Root root); // in the current platform::DataDirectory()

// What a new hive holds: the keys that exist on every Windows machine and that programs open without
// creating them (the Run keys, the Uninstall key, ...).
Hive DefaultHive(Root root);

// The per-user Run key, mirrored into XDG autostart entries.
inline const std::vector<std::string> kRunKeyPath = {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion",
                                                     "Run"};

struct HiveProblem {
    std::string file;
    int line = 0;
    std::string message;
    std::string keptAs; // where the broken file was moved; empty when it could not be moved
};

// A hive file as it was when read: its identity, size and times, and whether those are old enough that
// every later change must differ from them.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool settled = false;

    // now: the real-time clock read before st was taken.
    static FileStamp Of(const struct stat& st, const timespec& now);
    bool Same(const FileStamp& o) const;
};

class Store {
public:
    // The hive as it is on disk now. Re-reads the file only when it changed since the last read. A missing
    // or broken hive reads as the defaults; null (with *error set) when the file cannot be read at all.
    std::shared_ptr<const Hive> Read(Root root, DWORD* error = nullptr);

    // Read-modify-write under the hive's lock. edit returns an ERROR_* code and sets changed when the
    // hive must be written; nothing is written when it fails or changes nothing.
    DWORD Modify(Root root, const std::function<DWORD(Hive& hive, bool& changed)>& edit);

    // Where the Run key's autostart entries go; empty means $XDG_CONFIG_HOME/autostart or
    // ~/.config/autostart, looked up at each change.
    void SetAutostartDirectory(const std::string& dir);

    std::vector<HiveProblem> Problems() const;

    // Forgets cached hives and reported problems.
    void Reset();

private:
    // The last text read and what it parsed to. A call whose file still has a settled stamp uses it as it
    // is; any other call reads the file and parses it again only when the text differs, so a rewrite
    // within one tick of the file system's clock is never missed.
    struct Cached {
        std::string path;
        std::string text;
        FileStamp stamp;
        std::shared_ptr<const Hive> hive;
        bool broken = false; // could not be moved aside: served as defaults and never overwritten
    };

    std::shared_ptr<const Hive> ReadLocked(Root root, bool haveFileLock, DWORD* error);
    // True, said once per folder on standard error, when others may write to the data directory.
    bool RefuseShared(const std::string& dir);
    void Forget(Cached& c);

    mutable std::mutex lock_;
    Cached cache_[2];
    std::string autostartDir_;
    std::vector<HiveProblem> problems_;
    std::set<std::string> refused_;
};

// The process's store, as Windows keeps one registry connection per process.
Store& TheStore();

// Why the calling thread's last read or change of the store failed ("cannot write /d/HKLM.reg: No space
// left on device"), kept per thread like the last error; empty when it did not fail.
std::string LastChangeFailure();

// Tests: closes every open key handle and forgets cached hives and problems. The data directory is
// platform::SetDataDirectory's; the autostart directory is set here (empty restores the default).
void ResetForTesting(const std::string& autostartDir);

} // namespace platform::registry
