#include "monitor/config/ini_file.h"

#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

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
    EXPECT_FALSE(CIniFile::MakeIniPath(tooLong.c_str(), path));
    EXPECT_STREQ(path, "");

    ConfigDir dir;
    platform::SetExecutablePathForTesting("/" + std::string(600, 'd') + "/mon");
    CIniFile fromModule;
    EXPECT_STREQ(fromModule.GetPath(), "") << "a cut module name must not name another file";

    CIniFile given(std::string(700, 'p').c_str());
    EXPECT_EQ(std::strlen(given.GetPath()), 499u);
}

TEST(CIniFile, DefaultPathIsBesideTheExecutable) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting("/opt/x.y/mon.exe");
    CIniFile ini;
    EXPECT_STREQ(ini.GetPath(), "Z:\\opt\\x.y\\mon.ini");
}

TEST(CIniFile, ReadsAndWritesNumbers) {
    ConfigDir dir;
    std::string path = dir.File("a.ini");
    WriteFile(path, "[n]\nabc=abc\nminus=-1\nbig=4294967296\nhuge=99999999999999999999\nplus= +7\n"
                    "mixed=12x\nneg=-5\n");
    CIniFile ini(path.c_str());
    struct Case {
        const char* key;
        DWORD value;
    } cases[] = {{"abc", 0},  {"minus", 4294967295u}, {"big", 4294967295u}, {"huge", 4294967295u},
                 {"plus", 7}, {"mixed", 12},          {"missing", 10},      {"neg", 4294967291u}};
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadUInt("n", c.key, 10), c.value) << c.key;
    EXPECT_EQ(ini.ReadInt("n", "neg", 0), -5);
    EXPECT_EQ(ini.ReadInt("n", "missing", -3), -3);

    ini.WriteInt("w", "a", -2147483647 - 1);
    ini.WriteInt("w", "b", 0);
    ini.WriteUInt("w", "c", 4294967295u);
    char buf[32];
    EXPECT_EQ(ini.ReadString("w", "a", "", buf, sizeof buf), 11u);
    EXPECT_STREQ(buf, "-2147483648");
    ini.ReadString("w", "c", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "4294967295");
    EXPECT_EQ(ini.ReadInt("w", "b", 9), 0);
}

} // namespace
