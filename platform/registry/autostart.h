// The Run key on a Linux desktop: each value of HKEY_CURRENT_USER\...\CurrentVersion\Run that holds a
// non-empty command has an XDG autostart entry that starts the command at login. The Run value is the truth;
// the entries follow it after every change and only entries made here are ever touched.
#pragma once

#include "platform/registry/hive.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; empty when neither can be found.
std::string DefaultAutostartDirectory();

// Splits a command line as Windows does when it starts a program from it: the program name runs to its
// closing quote or the first blank; the arguments follow the C runtime's quoting and backslash rules.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The file name of the entry for a Run value: "ravelink-run-<name>-<hash>.desktop".
std::string AutostartFileName(std::string_view valueName);

// The desktop entry that starts a Run command at login, or nothing (with *why) when no entry can carry it.
// A program path in Windows form (Z:\..., C:\...) is mapped to its Linux path.
std::optional<std::string> AutostartEntry(std::string_view valueName, std::string_view command,
                                          std::string* why);

// Makes the entries in dir match the Run key (null: no Run key, so no entries).
void SyncAutostart(const Key* runKey, const std::string& dir);

} // namespace platform::registry
