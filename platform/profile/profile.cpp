#include "platform/profile/profile.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/profile/ini_document.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Never destroyed: global objects of the program still write their settings while the process exits.
std::mutex& ProfileLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

DWORD ErrorFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// The Linux path of a profile file name, or empty when there is none.
std::string LinuxPathOf(LPCSTR fileName) {
    if (!fileName || !*fileName)
        return {};
    std::string name(fileName);
    if (name.find_first_of("\\/:") == std::string::npos)
        name = "C:\\windows\\" + name; // a bare name lies in the Windows folder
    return platform::ToLinuxPath(name);
}

enum class ReadResult { Ok, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& text, int& err) {
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = errno; // a folder, or an I/O error
            ::close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the new text aside and renames it over the file, so a reader never sees half a file and a
// failed write leaves the old one; when the folder refuses new files, the file is rewritten in place.
bool ReplaceFile(const std::string& path, const std::string& text, int& err) {
    std::string target = path;
    std::error_code ec;
    if (fs::is_symlink(target, ec)) {
        fs::path real = fs::canonical(target, ec);
        if (!ec)
            target = real.string();
    }
    struct stat st {};
    bool existed = ::stat(target.c_str(), &st) == 0;

    static std::atomic<unsigned> counter{0};
    // The writer's process id in the name tells a later start whose file a leftover was.
    std::string temp = target + ".tmp" + std::to_string(getpid()) + "." + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (existed)
            (void)::fchmod(fd, st.st_mode & 07777);
        bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
        err = errno;
        ok = (::close(fd) == 0) && ok;
        if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
            return true;
        if (!ok)
            err = err ? err : EIO;
        else
            err = errno;
        ::unlink(temp.c_str());
        return false;
    }
    if (!existed) {
        err = errno;
        return false;
    }
    fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    err = errno;
    ok = (::close(fd) == 0) && ok;
    return ok;
}

// Copies a list of names, each zero-terminated, with an extra zero at the end, cut to the buffer.
DWORD CopyNameList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    DWORD used = 0;
    for (const std::string& name : names) {
        std::size_t need = name.size() + 1;
        if (used + need > size - 1) {
            // Cut: what fits of this name, then the two zeros.
            DWORD room = size - 1 - used;
            if (room > 0) {
                std::memcpy(buffer + used, name.data(), room - 1);
                buffer[used + room - 1] = '\0';
            }
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.c_str(), need);
        used += static_cast<DWORD>(need);
    }
    buffer[used] = '\0';
    if (used == 0 && size > 1)
        buffer[1] = '\0';
    return used;
}

DWORD CopyText(const std::string& text, LPSTR buffer, DWORD size) {
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

bool HasLineBreak(LPCSTR s) {
    return s && std::strpbrk(s, "\r\n") != nullptr;
}

} // namespace

namespace {

bool AllDigits(std::string_view s) {
    if (s.empty() || s.size() > 10)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The process id in a writer's new file "BASE.tmpPID.N", or 0 when the name is not one.
pid_t WriterOf(std::string_view name, std::string_view base) {
    std::string prefix = std::string(base) + ".tmp";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return 0;
    std::string_view rest = name.substr(prefix.size());
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !AllDigits(rest.substr(0, dot)) || !AllDigits(rest.substr(dot + 1)))
        return 0;
    long long pid = std::stoll(std::string(rest.substr(0, dot)));
    return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

int RemoveLeftoversBeside(const std::string& target) {
    std::size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = WriterOf(e->d_name, base);
        // A process that is gone cannot come back for its file; a live one (or another user's) keeps it.
        if (pid != 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
            stale.emplace_back(e->d_name);
    }
    ::closedir(d);
    int removed = 0;
    for (const std::string& name : stale)
        removed += ::unlink((dir + "/" + name).c_str()) == 0;
    return removed;
}

} // namespace

int platform::profile::RemoveStaleTemporaryFiles(LPCSTR fileName) {
    std::string path = LinuxPathOf(fileName);
    if (path.empty())
        return 0;
    std::lock_guard<std::mutex> hold(ProfileLock());
    // Where writers put their new files: beside the file or its store copy, or beside a link's target.
    std::set<std::string> targets = {path, platform::ReadablePathFor(path)};
    for (const std::string& t : std::vector<std::string>(targets.begin(), targets.end())) {
        std::error_code ec;
        if (fs::is_symlink(t, ec)) {
            fs::path real = fs::canonical(t, ec);
            if (!ec)
                targets.insert(real.string());
        }
    }
    int removed = 0;
    for (const std::string& t : targets)
        removed += RemoveLeftoversBeside(t);
    return removed;
}

namespace {

// Reads the file's text for a lookup; the last error tells a missing file.
std::string ReadForLookup(LPCSTR fileName, bool& readOk) {
    std::string text;
    int err = ENOENT;
    ReadResult read = ReadResult::Missing;
    std::string path = LinuxPathOf(fileName);
    if (!path.empty()) {
        std::lock_guard<std::mutex> hold(ProfileLock());
        read = ReadWholeFile(platform::ReadablePathFor(path), text, err);
    }
    readOk = read == ReadResult::Ok;
    SetLastError(readOk ? ERROR_SUCCESS : ErrorFromErrno(err));
    return text;
}

} // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultText, LPSTR buffer, DWORD size,
                               LPCSTR fileName) {
    if (!buffer || size == 0)
        return 0;
    bool readOk = false;
    std::string text = ReadForLookup(fileName, readOk);
    if (!section)
        return CopyNameList(platform::ini::SectionNames(text), buffer, size);
    if (!key)
        return CopyNameList(platform::ini::KeyNames(text, section), buffer, size);

    if (auto value = platform::ini::FindValue(text, section, key))
        return CopyText(*value, buffer, size);
    if (readOk)
        SetLastError(ERROR_FILE_NOT_FOUND);
    std::string def = defaultText ? defaultText : "";
    while (!def.empty() && def.back() == ' ')
        def.pop_back();
    return CopyText(def, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
    if (!section || !key)
        return static_cast<UINT>(defaultValue);
    bool readOk = false;
    std::string text = ReadForLookup(fileName, readOk);
    std::optional<std::string> value = platform::ini::FindValue(text, section, key);
    if (!value || value->empty())
        return static_cast<UINT>(defaultValue);
    const char* p = value->c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    UINT result = 0;
    while (*p >= '0' && *p <= '9')
        result = result * 10u + static_cast<UINT>(*p++ - '0');
    return negative ? 0u - result : result;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR text, LPCSTR fileName) {
    if (!section) {
        // All three null only flushes a cache, and there is none.
        SetLastError(!key && !text ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
        return !key && !text ? TRUE : FALSE;
    }
    std::string path = LinuxPathOf(fileName);
    if (path.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }

    std::lock_guard<std::mutex> hold(ProfileLock());
    std::string readPath = platform::ReadablePathFor(path);
    std::string writePath = platform::WritablePathFor(path);
    std::string content;
    int err = 0;
    ReadResult read = ReadWholeFile(readPath, content, err);
    if (read == ReadResult::Failed && writePath == readPath) {
        // A file that cannot be read is not replaced by one that lacks its contents.
        SetLastError(ErrorFromErrno(err));
        return FALSE;
    }
    if (read != ReadResult::Ok)
        content.clear();

    if (!key)
        platform::ini::DeleteSection(content, section);
    else if (!text)
        platform::ini::DeleteKey(content, section, key);
    else
        platform::ini::SetValue(content, section, key, text);

    if (!ReplaceFile(writePath, content, err)) {
        SetLastError(ErrorFromErrno(err));
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
