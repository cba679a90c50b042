/*
 * Starts a program with posix_spawn, its standard output on a pipe, reads that pipe line by line,
 * and signals and reaps the process. The process id and the pipe's read end are the state the
 * methods share. An id above 0 means a child that has not been reaped yet, so Wait clears it on
 * success and the destructor kills only what is still unreaped.
 */
#include "tests/support/child_program.h"

#include <algorithm>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test_support {

std::vector<std::string> Environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& drop) {
    std::vector<std::string> out = set;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        std::string name = s.substr(0, s.find('='));
        // The "=" belongs to the compared prefix, so "PATHS=/x" in set does not replace PATH.
        bool replaced =
            std::any_of(set.begin(), set.end(), [&](auto& v) { return v.rfind(name + "=", 0) == 0; });
        if (!replaced && std::find(drop.begin(), drop.end(), name) == drop.end())
            out.push_back(s);
    }
    return out;
}

ChildProgram::ChildProgram(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int fds[2];
    if (args.empty() || pipe(fds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn takes arrays of char*, so these copies supply writable text that outlives the
    // call.
    std::vector<std::string> strings = args, environment = env;
    std::vector<char*> argv, envp;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : environment)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, strings[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // With this write end left open in the parent, reads would never see the end of the output.
    close(fds[1]);
    out_ = fds[0];
}

ChildProgram::~ChildProgram() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
}

std::string ChildProgram::ReadLine(std::chrono::milliseconds patience) {
    std::string line;
    for (;;) {
        // One byte at a time, so that nothing after the newline is taken from the next call.
        pollfd p{out_, POLLIN, 0};
        char c;
        if (poll(&p, 1, static_cast<int>(patience.count())) <= 0 || read(out_, &c, 1) != 1 || c == '\n')
            return line;
        line += c;
    }
}

int ChildProgram::Wait(std::chrono::milliseconds patience) {
    int status = 0;
    if (pid_ <= 0 || !Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, patience))
        return -1;
    // A reaped id can be given to another process, which the destructor must not kill.
    pid_ = 0;
    // SIGKILL is 9, so a child ended by it gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProgram::End(int signal, std::chrono::milliseconds patience) {
    if (pid_ > 0)
        kill(pid_, signal);
    return Wait(patience);
}

} // namespace test_support
