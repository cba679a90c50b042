// A program installed from the package: its settings' defaults and its services table come from the install
// folders, each user's changes go to that user's store, and the package's files stay as they were.
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"

#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

class InstalledCopy : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetInstalledLayoutForTesting({dir_.File("usr/bin"), dir_.File("share"), dir_.File("etc")});
        fs::create_directories(dir_.File("usr/bin"));
        platform::SetExecutablePathForTesting(dir_.File("usr/bin/ravelink-monitor"));
    }
    void TearDown() override { platform::SetInstalledLayoutForTesting({}); }

    ConfigDir dir_; // its data directory is the first user's
};

TEST_F(InstalledCopy, SettingsStartFromTheDefaultsAndEachUserKeepsTheirOwn) {
    std::string defaults = kDefaultFile;
    defaults.replace(defaults.find("proto=50"), 8, "proto=17"); // an administrator's site default
    WriteFile(dir_.File("etc/ravelink-monitor.ini"), defaults);
    {
        CSettings s;
        EXPECT_EQ(s.proto, 17);
        s.traffic = 7;
    }
    // Written to the user's store, even though the test may write the program's folder (as root could).
    std::string store = platform::DataDirectory() + "/store" + dir_.File("usr/bin/ravelink-monitor.ini");
    std::string mine = ReadFile(store);
    EXPECT_NE(mine.find("proto=17\ntraffic=7\n"), std::string::npos) << mine;
    EXPECT_EQ(ReadFile(dir_.File("etc/ravelink-monitor.ini")), defaults);
    EXPECT_FALSE(fs::exists(dir_.File("usr/bin/ravelink-monitor.ini")));
    {
        CSettings again;
        EXPECT_EQ(again.traffic, 7);
    }

    platform::SetDataDirectory(dir_.File("other-user"));
    CSettings other;
    EXPECT_EQ(other.proto, 17);
    EXPECT_EQ(other.traffic, 100);
}

TEST_F(InstalledCopy, TheServicesTableComesFromTheDataFolder) {
    WriteFile(dir_.File("share/services"), "installed 5/tcp\n");
    CServicesParser table;
    table.SetLookupEnabled(1);
    EXPECT_STREQ(table.FindService(5, 6), "installed");
}

} // namespace
