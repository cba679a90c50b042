#include "platform/shell/shell_execute.h"

#include "platform/kernel/child_process.h"
#include "platform/kernel/paths.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr HINSTANCE kStarted = 42; // any value above 32 means success

std::mutex g_lock;
std::string& Handler() {
    static auto* handler = new std::string("xdg-open");
    return *handler;
}

HINSTANCE ResultOfErrno(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
        return SE_ERR_ACCESSDENIED;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return SE_ERR_PNF;
    case ENOMEM:
        return SE_ERR_OOM;
    case ENOEXEC:
        return SE_ERR_BAD_FORMAT;
    default:
        return SE_ERR_FNF;
    }
}

// A missing file in a missing folder is a path error, as on Windows.
HINSTANCE NotFound(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return SE_ERR_FNF;
    struct stat st {};
    std::string folder = path.substr(0, slash);
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? SE_ERR_FNF : SE_ERR_PNF;
}

bool StartsAsProgram(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    char head[4] = {};
    ssize_t n = read(fd, head, sizeof head);
    close(fd);
    return (n >= 4 && std::memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
           (n >= 2 && head[0] == '#' && head[1] == '!');
}

// Windows starts files of these kinds as programs, never through a file association: here too they are
// run or refused, so a Windows program is not "opened" by some viewer while the caller hears it started.
bool NamedAsProgram(const std::string& path) {
    auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string ext = path.substr(dot + 1);
    for (const char* program : {"exe", "com", "bat", "cmd"})
        if (strcasecmp(ext.c_str(), program) == 0)
            return true;
    return false;
}

} // namespace

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
    if (verb && *verb && strcasecmp(verb, "open") != 0)
        return SE_ERR_NOASSOC; // no other verb is registered for any file
    if (!file || !*file)
        return SE_ERR_FNF;
    std::string path = platform::ToLinuxPath(file);
    std::string folder;
    if (directory && *directory) {
        folder = platform::ToLinuxPath(directory);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return SE_ERR_PNF;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? NotFound(path) : ResultOfErrno(errno);
    const char* cwd = folder.empty() ? nullptr : folder.c_str();

    if (S_ISREG(st.st_mode) && (StartsAsProgram(path) || NamedAsProgram(path))) {
        if (access(path.c_str(), X_OK) != 0)
            return SE_ERR_ACCESSDENIED;
        // The kernel decides what it can run (ELF, "#!", formats registered with binfmt_misc); anything
        // else fails with ENOEXEC, the shell's SE_ERR_BAD_FORMAT.
        auto args = platform::shell::SplitCommandLine(parameters ? parameters : "");
        // A relative path runs the file named, never one found in PATH.
        std::string program = path.find('/') == std::string::npos ? "./" + path : path;
        int err = platform::StartChild(program, args, {cwd, false});
        return err == 0 ? kStarted : ResultOfErrno(err);
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return SE_ERR_NOASSOC;
    std::string handler;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        handler = Handler();
    }
    // "./" keeps a name that starts with '-' from reading as an option of the handler.
    std::string target = path[0] == '/' ? path : "./" + path;
    int err = platform::StartChild(handler, {target}, {cwd, true});
    if (err == ENOENT)
        return SE_ERR_NOASSOC;
    return err == 0 ? kStarted : ResultOfErrno(err);
}

namespace platform::shell {

void SetDefaultHandlerForTesting(const std::string& program) {
    std::lock_guard<std::mutex> hold(g_lock);
    Handler() = program.empty() ? "xdg-open" : program;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false, quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        char c = line[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument)
                args.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t run = 0;
            while (i < line.size() && line[i] == '\\') {
                ++run;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                current.append(run / 2, '\\');
                if (run % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument)
        args.push_back(current);
    return args;
}

} // namespace platform::shell
