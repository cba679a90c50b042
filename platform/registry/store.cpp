#include "platform/registry/store.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/registry/autostart.h"
#include "platform/registry/files.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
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

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// flock on a separate file: the hive itself is replaced by rename, which would drop a lock held on it.
class FileLock {
public:
    explicit FileLock(const std::string& hivePath) {
        fd_ = open((hivePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

void Store::Forget(Cached& c) {
    if (c.fd >= 0)
        close(c.fd);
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
    // A few rounds: another process may replace the file between our open and our lock.
    for (int round = 0; round < 5; ++round) {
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
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            close(fd);
            if (error)
                *error = ERROR_CANTREAD;
            return nullptr;
        }
        if (c.fd >= 0 && c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size &&
            SameTime(c.mtime, st.st_mtim) && SameTime(c.ctime, st.st_ctim)) {
            close(fd);
            if (c.broken && error)
                *error = ERROR_REGISTRY_CORRUPT;
            return c.hive;
        }
        std::string text;
        if (!ReadAll(fd, text)) {
            close(fd);
            if (error)
                *error = ERROR_CANTREAD;
            return nullptr;
        }
        auto parsed = std::make_shared<Hive>();
        auto problem = ParseHive(text, RootName(root), *parsed);
        if (!problem) {
            Forget(c);
            c.fd = fd;
            c.dev = st.st_dev;
            c.ino = st.st_ino;
            c.size = st.st_size;
            c.mtime = st.st_mtim;
            c.ctime = st.st_ctim;
            c.hive = std::move(parsed);
            return c.hive;
        }

        // Broken: move it aside under the lock, unless someone replaced it meanwhile.
        std::optional<FileLock> lock;
        if (!haveFileLock)
            lock.emplace(path);
        struct stat now {};
        if (stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            close(fd);
            continue;
        }
        std::string keptAs = (haveFileLock || lock->Held()) ? MoveAside(path) : std::string();
        problems_.push_back({path, problem->line, problem->message, keptAs});
        std::fprintf(stderr, "ravelink: registry hive %s, line %d: %s; %s\n", path.c_str(), problem->line,
                     problem->message.c_str(),
                     keptAs.empty()
                         ? "the file could not be moved aside and is left untouched; the defaults are "
                           "used and no change will be stored in it"
                         : ("the file was kept as " + keptAs + " and the defaults are used").c_str());
        auto defaults = std::make_shared<const Hive>(DefaultHive(root));
        if (!keptAs.empty()) {
            close(fd);
            Forget(c);
            return defaults;
        }
        Forget(c);
        c.fd = fd;
        c.dev = st.st_dev;
        c.ino = st.st_ino;
        c.size = st.st_size;
        c.mtime = st.st_mtim;
        c.ctime = st.st_ctim;
        c.hive = defaults;
        c.broken = true;
        if (error)
            *error = ERROR_REGISTRY_CORRUPT;
        return defaults;
    }
    if (error)
        *error = ERROR_CANTREAD;
    return nullptr;
}

std::shared_ptr<const Hive> Store::Read(Root root, DWORD* error) {
    std::lock_guard<std::mutex> hold(lock_);
    DWORD e = ERROR_SUCCESS;
    auto hive = ReadLocked(root, false, &e);
    if (error)
        *error = hive ? ERROR_SUCCESS : e;
    return hive;
}

DWORD Store::Modify(Root root, const std::function<DWORD(Hive& hive, bool& changed)>& edit) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string path = HivePath(root);
    if (!MakeDirectories(ParentDirectory(path)))
        return ErrnoToError(errno);
    FileLock fileLock(path);
    if (!fileLock.Held())
        return ErrnoToError(fileLock.Error());

    DWORD error = ERROR_SUCCESS;
    auto current = ReadLocked(root, true, &error);
    if (!current)
        return error;
    if (error != ERROR_SUCCESS)
        return error; // a broken hive that could not be moved aside is never overwritten
    Hive next = *current;
    bool changed = false;
    if (DWORD e = edit(next, changed); e != ERROR_SUCCESS || !changed)
        return e;

    std::string text = SerializeHive(next);
    mode_t mode = 0600;
    if (struct stat st{}; stat(path.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return ErrnoToError(errno);
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int saved = errno;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        close(fd);
        unlink(tmp.c_str());
        return ErrnoToError(saved);
    }
    // The rename itself must reach the disk before we report success.
    if (int dirFd = open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }

    Cached& c = cache_[Index(root)];
    Forget(c);
    c.path = path;
    struct stat st {};
    fstat(fd, &st);
    c.fd = fd;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    auto written = std::make_shared<const Hive>(std::move(next));
    c.hive = written;

    if (root == Root::CurrentUser) {
        const Key* before = current->Find(kRunKeyPath);
        const Key* after = written->Find(kRunKeyPath);
        bool runChanged =
            (before == nullptr) != (after == nullptr) || (before && before->Values() != after->Values());
        if (runChanged) {
            std::string dir = autostartDir_.empty() ? DefaultAutostartDirectory() : autostartDir_;
            if (!dir.empty())
                SyncAutostart(after, dir);
        }
    }
    return ERROR_SUCCESS;
}

void Store::SetAutostartDirectory(const std::string& dir) {
    std::lock_guard<std::mutex> hold(lock_);
    autostartDir_ = dir;
}

std::string Store::AutostartDirectory() const {
    std::lock_guard<std::mutex> hold(lock_);
    return autostartDir_.empty() ? DefaultAutostartDirectory() : autostartDir_;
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
}

Store& TheStore() {
    static Store store;
    return store;
}

} // namespace platform::registry
