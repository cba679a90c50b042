// The one message the watcher gives: a worker's socket cannot be opened because the program lacks the
// right to open packet sockets, so no name will ever be seen. Said once per process, on standard error.
#pragma once

#include <string>

// The command that grants the right to the program file at path, quoted for a shell where needed.
std::string GrantPacketRightCommand(const std::string& path);

// Prints the message with the command for this executable; only the first call of the process prints.
void ReportMissingPacketRight();
// Lets the next report print again (tests).
void ResetMissingPacketRightReport();
