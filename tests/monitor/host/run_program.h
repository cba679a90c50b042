// Runs a program with its standard output and error going to files, and waits for it (killed after a
// time limit, so a hanging program fails its test instead of the whole run).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

struct Finished {
    int status = -1; // exit status, or -1 when it did not exit normally
    bool timedOut = false;
};

inline pid_t Start(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline Finished Wait(pid_t pid, int seconds = 60) {
    Finished f;
    if (pid < 0)
        return f;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            f.timedOut = true;
            return f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        f.status = WEXITSTATUS(status);
    return f;
}

inline Finished Run(const std::vector<std::string>& args, const std::string& out, const std::string& err,
                    int seconds = 60) {
    return Wait(Start(args, out, err), seconds);
}

} // namespace test_support
