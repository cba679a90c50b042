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
// Writes a new file beside path under a name of its own (path.tmp- and six random characters, created
// exclusively, never through a link) with the given mode, flushes it, renames it over path and flushes the
// folder: readers and a crash leave the old or the new file, never a mix. Keeps errno of the failing step.
bool ReplaceFile(const std::string& path, const std::string& text, unsigned mode);
inline constexpr const char* kTemporarySuffix = ".tmp-";

// Removes the new files that writers of path left when they were killed before their rename. Only for a
// caller that holds the lock every writer of path holds while its new file exists. Returns how many.
int RemoveTemporaryFiles(const std::string& path);

} // namespace platform::registry
