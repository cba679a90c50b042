// What a program does first, before its other threads exist: take the data directory its command line names,
// and leave SIGINT and SIGTERM to a thread of their own.
#pragma once

#include <functional>
#include <string>

namespace platform {

// The global objects read their data before main, so a directory named on the command line needs a fresh
// start of the process with it in RAVELINK_DATA_DIR. Returns when this process already runs with it (the
// directory is then in use); false when the restart failed, which standard error tells under the program's
// name.
bool StartWithDataDirectory(const std::string& directory, char** argv, const char* program);

// SIGINT and SIGTERM are handled on a thread named "signals", one call of handle per signal: there ending the
// program may take locks and post messages, which a signal handler may not. Call it before other threads
// start, so that they all inherit the blocked signals.
void HandleTerminationSignals(std::function<void(int signal)> handle);

} // namespace platform
