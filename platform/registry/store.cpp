#include "platform/registry/store.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/registry/autostart.h"
#include "platform/registry/files.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::registry {
namespace {

int Index(Root root) {
    return root == Root::LocalMachine ? 0 : 1;
}

DWORD ErrnoToError(int e) {
    switch (e) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_CANTWRITE;
    }
}

// Why the calling thread's last change could not be stored, as GetLastError is kept per thread.
thread_local std::string t_failure;

void Failed(const std::string& why) {
    t_failure = why;
}
void FailedErrno(const std::string& what, int err) {
    t_failure = what + ": " + std::strerror(err);
}

// A group that is the user's alone: the user's own primary group of the same name, with no other member.
bool PrivateGroup(gid_t gid, uid_t uid) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* user = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &user) != 0 || !user || user->pw_gid != gid)
        return false;
    std::string name = user->pw_name;
    long gsize = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> gbuf(gsize > 0 ? static_cast<std::size_t>(gsize) : 16384);
    group gr{};
    group* found = nullptr;
    while (getgrgid_r(gid, &gr, gbuf.data(), gbuf.size(), &found) == ERANGE && gbuf.size() < (1u << 20))
        gbuf.resize(gbuf.size() * 2);
    if (!found || name != found->gr_name)
        return false;
    for (char** member = found->gr_mem; member && *member; ++member)
        if (name != *member)
            return false;
    return true;
}

// Why a data directory must not hold the hives, or empty when it may. Another user who can write to the
// folder could plant links or hives there and have us write through them or read their values.
std::string SharedDirectoryReason(const std::string& dir) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {}; // made private when it is made; anything else fails with its own error
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & S_IWOTH)
        return std::string("every user may write to it (mode ") + mode + ")";
    if ((st.st_mode & S_IWGRP) && !PrivateGroup(st.st_gid, me))
        return std::string("the users of its group may write to it (mode ") + mode + ", group " +
               std::to_string(st.st_gid) + ")";
    return {};
}

// flock on a separate file: the hive itself is replaced by rename, which would drop a lock held on it.
class FileLock {
public:
    explicit FileLock(const std::string& hivePath) {
        fd_ = open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            close(fd_); // releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

std::string Timestamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

// Moves a broken hive aside under a name that is not taken yet; never replaces another file.
std::string MoveAside(const std::string& path) {
    std::string base = path + ".broken-" + Timestamp();
    for (int n = 1; n < 100; ++n) {
        std::string target = n == 1 ? base : base + "-" + std::to_string(n);
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

void CreatePath(Hive& h, std::initializer_list<const char*> parts) {
    std::vector<std::string> path(parts.begin(), parts.end());
    h.Create(path);
}

} // namespace

std::string RootName(Root root) {
    return root == Root::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string HivePath(Root root) {
    return platform::DataDirectory() + (root == Root::LocalMachine ? "/HKLM.reg" : "/HKCU.reg");
}

Hive DefaultHive(Root root) {
    Hive h{Key(RootName(root))};
    CreatePath(h, {"SOFTWARE", "Classes"});
    CreatePath(h, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Run"});
    CreatePath(h, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "RunOnce"});
    if (root == Root::LocalMachine) {
        CreatePath(h, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall"});
        CreatePath(h, {"SYSTEM", "CurrentControlSet", "Services"});
    } else {
        CreatePath(h, {"Environment"});
    }
    return h;
}

// A change to a file sets its change time to the clock's time then, which can be set by nobody else. So
// once the clock has moved past the change time by more than the file system's step, every later change
// gives another time, and equal stamps mean an unchanged file. File systems that keep whole milliseconds
// or seconds (FAT, exFAT, old ext) show it in their times and get two seconds; the others, whose times
// follow the kernel's tick, 20 ms.
FileStamp FileStamp::Of(const struct stat& st, const timespec& now) {
    FileStamp s{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, false};
    long long step = st.st_ctim.tv_nsec % 1000000 == 0 ? 2000000000LL : 20000000LL;
    long long age = (static_cast<long long>(now.tv_sec) - st.st_ctim.tv_sec) * 1000000000LL +
                    (now.tv_nsec - st.st_ctim.tv_nsec);
    s.settled = age > step;
    return s;
}

bool FileStamp::Same(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
}

void Store::Forget(Cached& c) {
    std::string path = std::move(c.path);
    c = Cached{};
    c.path = std::move(path);
}

std::shared_ptr<const Hive> Store::ReadLocked(Root root, bool haveFileLock, DWORD* error) {
    std::string path = HivePath(root);
    Cached& c = cache_[Index(root)];
    if (c.path != path) {
        Forget(c);
        c.path = path;
    }
    if (error)
        *error = ERROR_SUCCESS;
    // A few rounds: another process may replace the file between our read and our lock.
    for (int round = 0; round < 5; ++round) {
        timespec clock{};
        clock_gettime(CLOCK_REALTIME, &clock);
        // Unchanged since a settled read: a walk over many keys reads the file once, not once a call.
        if (struct stat seen{}; c.hive && c.stamp.settled && stat(path.c_str(), &seen) == 0 &&
                                FileStamp::Of(seen, clock).Same(c.stamp)) {
            if (c.broken && error)
                *error = ERROR_REGISTRY_CORRUPT;
            return c.hive;
        }
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            Forget(c);
            if (e == ENOENT)
                return std::make_shared<const Hive>(DefaultHive(root));
            if (error)
                *error = e == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTREAD;
            return nullptr;
        }
        std::string text;
        struct stat st {};
        bool readOk = fstat(fd, &st) == 0 && ReadAll(fd, text);
        close(fd);
        if (!readOk) {
            if (error)
                *error = ERROR_CANTREAD;
            return nullptr;
        }
        FileStamp stamp = FileStamp::Of(st, clock);
        if (c.hive && text == c.text) {
            c.stamp = stamp;
            if (c.broken && error)
                *error = ERROR_REGISTRY_CORRUPT;
            return c.hive;
        }
        auto parsed = std::make_shared<Hive>();
        auto problem = ParseHive(text, RootName(root), *parsed);
        if (!problem) {
            Forget(c);
            c.text = std::move(text);
            c.stamp = stamp;
            c.hive = std::move(parsed);
            return c.hive;
        }

        // Broken: move it aside under the lock, unless someone replaced it meanwhile.
        std::optional<FileLock> lock;
        if (!haveFileLock)
            lock.emplace(path);
        struct stat now {};
        if (stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
            continue;
        std::string keptAs = (haveFileLock || lock->Held()) ? MoveAside(path) : std::string();
        problems_.push_back({path, problem->line, problem->message, keptAs});
        std::fprintf(stderr, "ravelink: registry hive %s, line %d: %s; %s\n", path.c_str(), problem->line,
                     problem->message.c_str(),
                     keptAs.empty()
                         ? "the file could not be moved aside and is left untouched; the defaults are "
                           "used and no change will be stored in it"
                         : ("the file was kept as " + keptAs + " and the defaults are used").c_str());
        auto defaults = std::make_shared<const Hive>(DefaultHive(root));
        Forget(c);
        if (keptAs.empty()) {
            c.text = std::move(text);
            c.stamp = stamp;
            c.hive = defaults;
            c.broken = true;
            if (error)
                *error = ERROR_REGISTRY_CORRUPT;
        }
        return defaults;
    }
    if (error)
        *error = ERROR_CANTREAD;
    return nullptr;
}

bool Store::RefuseShared(const std::string& dir) {
    std::string why = SharedDirectoryReason(dir);
    if (why.empty())
        return false;
    std::string text = "the data directory " + dir + " is not used: " + why;
    if (refused_.insert(dir).second)
        std::fprintf(stderr,
                     "ravelink: %s; the registry is neither read nor written there. Make it yours alone "
                     "(chmod go-w '%s') or choose another one (--data-dir).\n",
                     text.c_str(), dir.c_str());
    Failed(text);
    return true;
}

std::shared_ptr<const Hive> Store::Read(Root root, DWORD* error) {
    std::lock_guard<std::mutex> hold(lock_);
    t_failure.clear();
    if (RefuseShared(ParentDirectory(HivePath(root)))) {
        if (error)
            *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    DWORD e = ERROR_SUCCESS;
    auto hive = ReadLocked(root, false, &e);
    if (!hive)
        Failed("cannot read " + HivePath(root));
    if (error)
        *error = hive ? ERROR_SUCCESS : e;
    return hive;
}

DWORD Store::Modify(Root root, const std::function<DWORD(Hive& hive, bool& changed)>& edit) {
    std::lock_guard<std::mutex> hold(lock_);
    t_failure.clear();
    std::string path = HivePath(root);
    std::string dir = ParentDirectory(path);
    if (!MakeDirectories(dir)) {
        int err = errno;
        FailedErrno("cannot make the data directory " + dir, err);
        return ErrnoToError(err);
    }
    if (RefuseShared(dir))
        return ERROR_ACCESS_DENIED;
    FileLock fileLock(path);
    if (!fileLock.Held()) {
        FailedErrno("cannot lock " + path + " (" + path + ".lock)", fileLock.Error());
        return ErrnoToError(fileLock.Error());
    }

    DWORD error = ERROR_SUCCESS;
    auto current = ReadLocked(root, true, &error);
    if (!current) {
        Failed("cannot read " + path);
        return error;
    }
    if (error != ERROR_SUCCESS) {
        Failed(path + " is damaged and is left as it is");
        return error; // a broken hive that could not be moved aside is never overwritten
    }
    Hive next = *current;
    bool changed = false;
    if (DWORD e = edit(next, changed); e != ERROR_SUCCESS || !changed)
        return e;

    std::string text = SerializeHive(next);
    mode_t mode = 0600;
    if (struct stat st{}; stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    // Every writer holds the lock while its new file exists: any found now were left by killed writers.
    RemoveTemporaryFiles(path);
    if (!ReplaceFile(path, text, mode)) {
        int err = errno;
        FailedErrno("cannot write " + path, err);
        return ErrnoToError(err);
    }

    Cached& c = cache_[Index(root)];
    Forget(c);
    c.text = std::move(text);
    auto written = std::make_shared<const Hive>(std::move(next));
    c.hive = written;

    if (root == Root::CurrentUser) {
        const Key* before = current->Find(kRunKeyPath);
        const Key* after = written->Find(kRunKeyPath);
        bool runChanged =
            (before == nullptr) != (after == nullptr) || (before && before->Values() != after->Values());
        if (runChanged) {
            std::string autostart = autostartDir_.empty() ? DefaultAutostartDirectory() : autostartDir_;
            if (!autostart.empty())
                SyncAutostart(after, autostart);
        }
    }
    return ERROR_SUCCESS;
}

void Store::SetAutostartDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> hold(lock_);
    autostartDir_ = dir;
}

std::vector<HiveProblem> Store::Problems() const {
    std::lock_guard<std::mutex> hold(lock_);
    return problems_;
}

void Store::Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Cached& c : cache_) {
        Forget(c);
        c.path.clear();
    }
    problems_.clear();
    refused_.clear();
}

std::string LastChangeFailure() {
    return t_failure;
}

Store& TheStore() {
    static Store store;
    return store;
}

} // namespace platform::registry
