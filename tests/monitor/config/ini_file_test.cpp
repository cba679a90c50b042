/*
 * Checks how CIniFile finds its file and reads and writes numbers in it. A path comes either from
 * the caller or from the executable's name, which platform::SetExecutablePathForTesting replaces,
 * so that call has to come before a CIniFile is made without an argument. Making the object is
 * also what clears away the new files of dead processes. Tests that touch the disk work below a
 * ConfigDir.
 */
#include "monitor/config/ini_file.h"

#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The extension starts at the last dot after the last backslash: mon.beta.exe loses only .exe, and
// the dot in tools.old is left alone. A name without a dot gets .ini added, and a leading dot
// counts as an extension, so .hidden becomes .ini.
TEST(CIniFile, PathFromTheExecutableName) {
    struct Case {
        const char* module;
        const char* ini;
    } cases[] = {
        {"C:\\tools\\mon.exe", "C:\\tools\\mon.ini"},
        {"C:\\tools\\mon.beta.exe", "C:\\tools\\mon.beta.ini"},
        {"C:\\tools.old\\mon", "C:\\tools.old\\mon.ini"},
        {"C:\\tools\\mon", "C:\\tools\\mon.ini"},
        {"mon.exe", "mon.ini"},
        {"mon", "mon.ini"},
        {"C:\\tools\\.hidden", "C:\\tools\\.ini"},
    };
    for (const Case& c : cases) {
        char path[CIniFile::kPathSize];
        EXPECT_TRUE(CIniFile::MakeIniPath(c.module, path));
        EXPECT_STREQ(path, c.ini) << c.module;
    }
}

TEST(CIniFile, LongPathsAreRefusedNotCutOrOverrun) {
    char path[CIniFile::kPathSize];
    std::string fits = "C:\\" + std::string(492, 'a') + ".exe"; // 499 characters; the ".ini" one fits too
    EXPECT_TRUE(CIniFile::MakeIniPath(fits.c_str(), path));
    EXPECT_EQ(std::strlen(path), 499u);
    std::string tooLong = "C:\\" + std::string(500, 'a');
    // The buffer still holds the path of the call before, so the empty text below shows that a
    // refusal clears it.
    EXPECT_FALSE(CIniFile::MakeIniPath(tooLong.c_str(), path));
    EXPECT_STREQ(path, "");

    ConfigDir dir;
    platform::SetExecutablePathForTesting("/" + std::string(600, 'd') + "/mon");
    CIniFile fromModule;
    EXPECT_STREQ(fromModule.GetPath(), "") << "a cut module name must not name another file";

    // A path given by the caller is cut to 499 characters, while one made from the module name is
    // refused.
    CIniFile given(std::string(700, 'p').c_str());
    EXPECT_EQ(std::strlen(given.GetPath()), 499u);
}

TEST(CIniFile, DefaultPathIsBesideTheExecutable) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting("/opt/x.y/mon.exe");
    CIniFile ini;
    EXPECT_STREQ(ini.GetPath(), "Z:\\opt\\x.y\\mon.ini");
}

// A process id that was in use and is no longer: a child that has ended and been reaped.
pid_t GonePid() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    // An ended child keeps its process id until it is reaped, and a check for a live process would
    // still find it.
    waitpid(pid, nullptr, 0);
    return pid;
}

// The new files that runs killed mid-write left (NAME.tmpPID.N) go when the program starts, beside the
// file and beside its per-user store copy; those of live processes and other files stay.
TEST(CIniFile, NewFilesOfKilledRunsGoAtTheStart) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting(dir.File("bin/mon"));
    std::string ini = dir.File("bin/mon.ini");
    // The store repeats the file's whole path below its own folder.
    std::string copy = dir.File("data/store") + ini; // where a write goes when bin/ may not be written
    WriteFile(ini, "[MAIN PROGRAM]\n");
    WriteFile(copy, "[MAIN PROGRAM]\n");
    std::string gone = std::to_string(GonePid());
    const std::vector<std::string> left = {ini + ".tmp" + gone + ".0", ini + ".tmp" + gone + ".17",
                                           copy + ".tmp" + gone + ".3"};
    // Each name misses the pattern in one way: a live process id, no counter, text after the
    // counter, a letter before the id, or another file's name.
    const std::vector<std::string> kept = {
        ini + ".tmp" + std::to_string(getppid()) + ".0", // a live writer's
        ini + ".tmp" + std::to_string(getpid()) + ".0",  // this process's own
        ini + ".tmp" + gone,                             // not a writer's name
        ini + ".tmp" + gone + ".0.x",
        ini + ".tmpx" + gone + ".0",
        dir.File("bin/other.ini.tmp") + gone + ".0",
    };
    for (const auto& f : left)
        WriteFile(f, "[MAIN PROGRAM]\nhalf");
    for (const auto& f : kept)
        WriteFile(f, "keep");
    CIniFile atStart;
    for (const auto& f : left)
        EXPECT_FALSE(std::filesystem::exists(f)) << f;
    for (const auto& f : kept)
        EXPECT_EQ(ReadFile(f), "keep") << f;
    EXPECT_EQ(ReadFile(ini), "[MAIN PROGRAM]\n");
}

TEST(CIniFile, ReadsAndWritesNumbers) {
    ConfigDir dir;
    std::string path = dir.File("a.ini");
    WriteFile(path, "[n]\nabc=abc\nminus=-1\nbig=4294967296\nhuge=99999999999999999999\nplus= +7\n"
                    "mixed=12x\nneg=-5\n");
    CIniFile ini(path.c_str());
    // ReadUInt gives the default 10 only for a missing key; abc is 0 and 12x is 12. Negative
    // numbers wrap, so -5 is 4294967291, and 4294967296, one past the range, stops at 4294967295.
    struct Case {
        const char* key;
        DWORD value;
    } cases[] = {{"abc", 0},  {"minus", 4294967295u}, {"big", 4294967295u}, {"huge", 4294967295u},
                 {"plus", 7}, {"mixed", 12},          {"missing", 10},      {"neg", 4294967291u}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadUInt("n", c.key, 10), c.value) << c.key;
    EXPECT_EQ(ini.ReadInt("n", "neg", 0), -5);
    EXPECT_EQ(ini.ReadInt("n", "missing", -3), -3);

    // The smallest int is written as a difference because 2147483648 does not fit an int before
    // the minus sign applies. Its text has 11 characters, the length ReadString returns without
    // the terminating zero.
    ini.WriteInt("w", "a", -2147483647 - 1);
    ini.WriteInt("w", "b", 0);
    ini.WriteUInt("w", "c", 4294967295u);
    char buf[32];
    EXPECT_EQ(ini.ReadString("w", "a", "", buf, sizeof buf), 11u);
    EXPECT_STREQ(buf, "-2147483648");
    ini.ReadString("w", "c", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "4294967295");
    // A stored 0 is a value of its own and does not bring in the default 9.
    EXPECT_EQ(ini.ReadInt("w", "b", 9), 0);
}

} // namespace
