// Windows paths at the file-system boundary: Z:\ is the Linux root and C:\ is a folder in the data
// directory, as Windows-compatibility layers conventionally map them.
//
// Threads: any function may be called from any thread. The data directory and the executable's path are
// kept under one lock and handed out as copies, so a change is seen whole by the next call.
#pragma once

#include <string>

namespace platform {

// The data directory: --data-dir / RAVELINK_DATA_DIR, else $XDG_CONFIG_HOME/ravelink, else
// ~/.config/ravelink.
std::string DataDirectory();
void SetDataDirectory(const std::string& dir);

std::string ToLinuxPath(const std::string& windowsPath);
std::string ToWindowsPath(const std::string& linuxPath);

// The Linux path of the running executable, and the folder that holds it.
std::string ExecutablePath();
std::string ExecutableDirectory();
// Tests may pretend the executable lives elsewhere; an empty path restores the real one.
void SetExecutablePathForTesting(const std::string& linuxPath);

// Where an installed program keeps what a build keeps beside it: the folder the programs are installed to,
// the folder of their data (img, services) and that of the settings files' defaults (*.ini). A program
// running from any other folder is not installed. The build fills it in from its install folders.
struct InstalledLayout {
    std::string programs;
    std::string data;
    std::string settings;
};
InstalledLayout InstalledLayoutOfBuild();
// Tests may pretend another layout; an empty programs folder restores the build's.
void SetInstalledLayoutForTesting(const InstalledLayout& layout);

// Where a file beside the program is written: beside it when that folder is writable and the program is not
// installed, otherwise in a per-user store in the data directory; once the store has a copy, always there.
// Reads use the store's copy when it exists, else the installed copy (data or settings folder) of an
// installed program, else the file beside the program.
std::string WritablePathFor(const std::string& linuxPath);
std::string ReadablePathFor(const std::string& linuxPath);

} // namespace platform
