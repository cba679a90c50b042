// A program started as a child with its standard output on a pipe, as the tests and benchmarks that run the
// whole program start it: they read the first line it prints (its address), then end it.
#pragma once

#include "tests/support/wait.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test_support {

// This process's environment, with the variables of `set` ("NAME=value") in place of those of the same name
// and those named in `drop` left out.
std::vector<std::string> Environment(const std::vector<std::string>& set,
                                     const std::vector<std::string>& drop);

class ChildProgram {
public:
    // args[0] is the program; env the whole environment it gets. Killed and reaped when dropped.
    ChildProgram(const std::vector<std::string>& args, const std::vector<std::string>& env);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line it prints, without the newline: what came before its output ended or the patience ran
    // out.
    std::string ReadLine(std::chrono::milliseconds patience = kPatience);
    // Its exit status (128 + the signal when a signal ended it), or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds patience = kPatience);
    // Sends `signal`, then waits as Wait does.
    int End(int signal, std::chrono::milliseconds patience = kPatience);

private:
    pid_t pid_ = 0;
    int out_ = -1;
};

} // namespace test_support
