/*
 * Wraps POSIX calls so that callers deal in whole files: reads and writes loop until done, and
 * ReplaceFile swaps a file in by rename. Results are plain success flags, and no lock is taken
 * here. New files lie beside their target under its name plus kTemporarySuffix, and
 * RemoveTemporaryFiles finds leftovers by that pattern, so the two must change together.
 */
#include "platform/registry/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace platform::registry {

bool MakeDirectories(const std::string& dir) {
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once no
        // slash is left.
        pos = dir.find('/', pos + 1);
        std::string partial = dir.substr(0, pos);
        if (partial.empty())
            continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string ParentDirectory(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// On failure out keeps whatever was read before the error, so callers must look at the result
// first.
bool ReadAll(int fd, std::string& out) {
    out.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so each round goes on from the bytes already done.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadFile(const std::string& path, std::string& out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ReadAll(fd, out);
    close(fd);
    return ok;
}

bool ReplaceFile(const std::string& path, const std::string& text, unsigned mode) {
    // A name of its own, made here: mkostemp creates with O_EXCL, so a file or a link planted under the name
    // makes it try another name, and nothing is ever written through a link.
    std::string tmp = path + kTemporarySuffix + "XXXXXX";
    // mkostemp fills the six X in tmp itself, so tmp names the real file from here on.
    int fd = mkostemp(tmp.data(), O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // mkostemp creates the file private to the user; fchmod sets the wanted mode regardless of the
    // umask. The fsync comes before the rename so that the new name never stands for unwritten
    // data.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    int saved = errno;
    // A late write error can surface at close, so it also cancels the rename.
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) {
        // The rename itself must reach the disk before the change counts as stored.
        if (int dir = open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            fsync(dir);
            close(dir);
        }
        return true;
    }
    if (ok)
        saved = errno;
    unlink(tmp.c_str());
    errno = saved;
    return false;
}

int RemoveTemporaryFiles(const std::string& path) {
    std::string dir = ParentDirectory(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole path as the
    // name.
    std::string base = path.substr(path.rfind('/') + 1);
    std::string prefix = base + kTemporarySuffix;
    std::string older = base + ".tmp"; // the one fixed name earlier versions used
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view name = e->d_name;
        // The exact length stands for the six random characters, so a longer name with the same
        // prefix is left alone.
        if (name == older || (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix))
            stale.emplace_back(name);
    }
    closedir(d);
    int removed = 0;
    for (const std::string& name : stale)
        removed += unlink((dir + "/" + name).c_str()) == 0;
    return removed;
}

} // namespace platform::registry
