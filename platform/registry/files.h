// Small POSIX file helpers shared by the hive store and the autostart mirror.
#pragma once

#include <string>

namespace platform::registry {

// mkdir -p; folders it creates are private to the user (0700).
bool MakeDirectories(const std::string& dir);
std::string ParentDirectory(const std::string& path);
bool ReadAll(int fd, std::string& out);
bool WriteAll(int fd, const std::string& text);
bool ReadFile(const std::string& path, std::string& out);
// Writes path.tmp, flushes it, renames it over path and flushes the folder: readers and a crash leave the old
// or the new file, never a mix. Keeps errno of the failing step.
bool ReplaceFile(const std::string& path, const std::string& text, unsigned mode);

} // namespace platform::registry
