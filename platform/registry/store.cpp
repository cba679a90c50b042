#include "platform/registry/store.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/registry/autostart.h"
#include "platform/registry/files.h"
#include "platform/registry/registry.h"

#include <fcntl.h>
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
        if (c.hive && text == c.text) {
            if (c.broken && error)
                *error = ERROR_REGISTRY_CORRUPT;
            return c.hive;
        }
        auto parsed = std::make_shared<Hive>();
        auto problem = ParseHive(text, RootName(root), *parsed);
        if (!problem) {
            Forget(c);
            c.text = std::move(text);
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
    if (!ReplaceFile(path, text, mode))
        return ErrnoToError(errno);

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
