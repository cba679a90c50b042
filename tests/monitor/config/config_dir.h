// A scratch folder for one configuration test, with the data directory inside it.
#pragma once

#include "platform/kernel/paths.h"
#include "tests/support/temp_dir.h"

using test_support::ReadFile;
using test_support::WriteFile;

// The settings file as the program writes it with every key at its default.
inline constexpr char kDefaultFile[] =
    "[MAIN PROGRAM]\n"
    "alwaysontop=0\nnsresolve=0\nportresolve=0\nidleseconds=10\n"
    "[PACKET FILTERS]\n"
    "filtertcp=0\nfilterudp=0\nfiltericmp=0\n"
    "[CONNECTION PARAMETERS]\n"
    "srcaddr=120\ndestaddr=120\nsrcport=6346\ndestport=6346\nproto=50\ntraffic=100\n"
    "bs=6346\nabs=6346\n";

class ConfigDir : public test_support::TempDir {
public:
    ConfigDir() : TempDir("monitor-config") { platform::SetDataDirectory(File("data")); }
    ~ConfigDir() {
        platform::SetDataDirectory("");
        platform::SetExecutablePathForTesting("");
    }
};
