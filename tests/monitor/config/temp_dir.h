// A scratch folder for one test, with the data directory inside it.
#pragma once

#include "platform/kernel/paths.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The settings file as the program writes it with every key at its default.
inline constexpr char kDefaultFile[] =
    "[MAIN PROGRAM]\n"
    "alwaysontop=0\nnsresolve=0\nportresolve=0\nidleseconds=10\n"
    "[PACKET FILTERS]\n"
    "filtertcp=0\nfilterudp=0\nfiltericmp=0\n"
    "[CONNECTION PARAMETERS]\n"
    "srcaddr=120\ndestaddr=120\nsrcport=6346\ndestport=6346\nproto=50\ntraffic=100\n"
    "bs=6346\nabs=6346\n";

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so tmpl has to be a writable array and
        // holds the finished path afterwards.
        char tmpl[] = "/tmp/monitor_config_XXXXXX";
        path_ = mkdtemp(tmpl) ? tmpl : "/tmp";
        platform::SetDataDirectory(path_ + "/data");
    }
    // Both path settings live outside this object, so they are set again before the folder goes,
    // the executable path too although the constructor leaves it alone.
    ~TempDir() {
        platform::SetDataDirectory("");
        platform::SetExecutablePathForTesting("");
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    // A file that cannot be opened gives an empty string, the same as an empty file.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string path_;
};
