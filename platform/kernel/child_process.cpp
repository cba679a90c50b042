/*
 * Starts a program with posix_spawn and returns without waiting for it, leaving a background
 * thread to collect its exit status. The file actions and attributes are gathered first, then the
 * argument vector, and the spawn call applies them in the child before the program runs. The
 * caller's own streams, folder and signal state stay as they are.
 */
#include "platform/kernel/child_process.h"

#include "platform/kernel/thread_name.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace platform {

int StartChild(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (options.detach) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    // File actions run in the order they were added, so the /dev/null streams are already in place
    // when everything from descriptor 3 up is closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (options.directory)
        posix_spawn_file_actions_addchdir_np(&actions, options.directory);
    if (options.detach) {
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so a SIGPIPE ignored here would be ignored
        // in the child too unless it is reset by name.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
            sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    // The entries borrow the strings of program and args, which outlive the spawn call; the list
    // must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = options.searchPath
                  ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), ::environ)
                  : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), ::environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err == 0)
        std::thread([pid] {
            NameCurrentThread("child-wait"); // until the started program ends, so it leaves no zombie
            waitpid(pid, nullptr, 0);
        }).detach();
    return err;
}

} // namespace platform
