// Writes a settings file with every key at its default, as a program writes it at its first end: the
// package's defaults under /etc come from here, so they cannot drift from the program's own.
//   write_default_settings FILE      FILE is an absolute path; an existing file is replaced
#include "monitor/config/settings.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: write_default_settings /ABSOLUTE/PATH.ini\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::remove(argv[1], ec);
    { CSettings defaults(argv[1]); } // written back whole when it goes
    if (!std::filesystem::exists(argv[1], ec)) {
        std::fprintf(stderr, "write_default_settings: could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
