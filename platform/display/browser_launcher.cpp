/*
 * Writes a small HTML page that forwards to the address, and starts the desktop's opener on that
 * file when asked. Create does all the file work and hands out a launcher only when the page is
 * complete; after that path_ and folder_ stay as they are until the destructor removes both. Open
 * and Reopen share OpenLocked, and lock_ guards the time of the last start and the waiting time.
 */
#include "platform/display/browser_launcher.h"

#include "platform/kernel/child_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::display {
namespace {

// The address lands inside double-quoted attributes, where a bare quote would end the value early.
// "?a=1&b=2" becomes "?a=1&amp;b=2", which the browser reads back as the original.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Only a folder of our own that nobody else may enter keeps the file's name from other users.
bool PrivateFolder(const char* path) {
    struct stat st {};
    // Any permission bit for group or others disqualifies the folder: 0700 passes, while 0750
    // leaves 050 under the mask and fails.
    return path && *path == '/' && stat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::unique_ptr<BrowserLauncher> BrowserLauncher::Create(const std::string& address, const std::string& name,
                                                         std::string* error) {
    // Made before any file work, so that each early return below runs the destructor on whatever
    // has been recorded so far.
    std::unique_ptr<BrowserLauncher> launcher(new BrowserLauncher());
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (PrivateFolder(runtime)) {
        folder = runtime;
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with its own
        // terminating zero.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) { // made with mode 0700
            *error =
                "cannot make a folder for the browser's launcher file: " + std::string(std::strerror(errno));
            return nullptr;
        }
        // folder_ is set just for a folder made here; with the runtime folder it stays empty and
        // the destructor leaves that folder alone.
        folder = launcher->folder_ = buffer.data();
    }
    std::string pattern = folder + "/" + name + "-open-XXXXXX.html";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // 5 is the length of ".html", the part after the X characters that has to stay unchanged.
    int fd = mkostemps(buffer.data(), 5, O_CLOEXEC); // a new file, mode 0600
    if (fd < 0) {
        *error = "cannot write the browser's launcher file in " + folder + ": " + std::strerror(errno);
        return nullptr;
    }
    // Recorded as soon as the file exists, so that a failed write below still gets it removed.
    launcher->path_ = buffer.data();
    std::string url = Escape(address);
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
                       "<meta http-equiv=\"refresh\" content=\"0;url=" +
                       url +
                       "\">\n<title>Opening…</title></head>\n"
                       "<body><p>Opening <a href=\"" +
                       url + "\">the program's page</a>…</p></body></html>\n";
    bool ok = fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < page.size();) {
        ssize_t n = write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take part of the page, and the loop goes on from there. Zero bytes count as
        // failure, or the loop could turn forever.
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    // close stands first so that it runs even after a failed write.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        *error = "cannot write the browser's launcher file " + launcher->path_;
        return nullptr; // the destructor removes what was written
    }
    return launcher;
}

BrowserLauncher::~BrowserLauncher() {
    // The file goes first, because rmdir removes only an empty folder.
    if (!path_.empty())
        unlink(path_.c_str());
    if (!folder_.empty())
        rmdir(folder_.c_str());
}

bool BrowserLauncher::Open() {
    std::lock_guard<std::mutex> hold(lock_);
    return OpenLocked();
}

bool BrowserLauncher::Reopen(const std::function<bool()>& looking) {
    std::lock_guard<std::mutex> hold(lock_);
    // looking() runs with lock_ held, so it must not call Open, Reopen or SetReopenAfter on this
    // launcher: the mutex is not recursive and the thread would wait for itself.
    if (looking()) {
        opened_.reset(); // it arrived: when it goes, the next call opens another at once
        return true;
    }
    // With a wait of 5 seconds and an opener started at 0, a call at 3 seconds starts nothing and
    // reports success, and one at 6 seconds starts another.
    if (opened_ && Clock::now() - *opened_ < reopenAfter_)
        return true; // the last one is still on its way
    return OpenLocked();
}

void BrowserLauncher::SetReopenAfter(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> hold(lock_);
    reopenAfter_ = wait;
}

bool BrowserLauncher::OpenLocked() {
    // It shares our session and terminal: what it says reaches the person who started us.
    if (StartChild("xdg-open", {path_}, {.detach = false}) != 0)
        return false;
    // Set only after a successful start, so a failed one does not make the next Reopen wait. The
    // caller holds lock_.
    opened_ = Clock::now();
    return true;
}

} // namespace platform::display
