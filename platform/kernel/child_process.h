// Starting a program that is not waited for: the shell's ShellExecuteA and the display's browser opener.
//
// Threads: StartChild may be called from any thread. Each started child gets a detached thread of its own
// ("child-wait") that reaps it when it ends, so that no zombie stays; it touches nothing else.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ChildOptions {
    const char* directory = nullptr; // its working folder; null for ours
    bool searchPath = true;          // the program is looked up in PATH
    // In a session of its own with the standard streams on /dev/null, default signal handling and no
    // blocked signals; otherwise it shares our session, streams and signals.
    bool detach = true;
};

// Starts the program with args after its name, with none of our descriptors beyond the standard three;
// 0, or the errno that kept it from starting.
int StartChild(const std::string& program, const std::vector<std::string>& args,
               const ChildOptions& options = {});

} // namespace platform
