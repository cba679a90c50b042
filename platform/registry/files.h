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
// Writes a new file beside path, flushes it and renames it over path, so readers see the old or the new file.
bool ReplaceFile(const std::string& path, const std::string& text, unsigned mode);

} // namespace platform::registry
