#include "monitor/host/flow_export_settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(FlowExportSettings, KeptInTheSettingsFileAndReadBackWithBadValuesReplaced) {
    test_support::TempDir dir{"flow-export-settings"};
    std::string path = dir.File("ravelink-monitor.ini");
    {
        CIniFile ini(path.c_str());
        FlowExportSettings none = FlowExportSettings::Load(ini);
        EXPECT_FALSE(none.Enabled());
        EXPECT_EQ(none.Target(), "");
        EXPECT_EQ(none.port, 4739);
        EXPECT_EQ(none.activeSeconds, 60u);

        FlowExportSettings s;
        std::string error;
        ASSERT_TRUE(s.SetTarget("[2001:db8::5]:2055", &error)) << error;
        s.activeSeconds = 30;
        s.observationDomain = 12;
        s.Save(ini);
        FlowExportSettings back = FlowExportSettings::Load(ini);
        EXPECT_EQ(back.Target(), "[2001:db8::5]:2055");
        EXPECT_EQ(back.activeSeconds, 30u);
        EXPECT_EQ(back.observationDomain, 12u);

        // A text that is no collector changes nothing; an empty one switches export off.
        EXPECT_FALSE(back.SetTarget("2001:db8::5:2055", &error));
        EXPECT_EQ(back.Target(), "[2001:db8::5]:2055");
        EXPECT_TRUE(back.SetTarget("", &error));
        EXPECT_FALSE(back.Enabled());
    }
    test_support::WriteFile(path, "[FLOW EXPORT]\r\nexporthost=collector.lan\r\nexportport=70000\r\n"
                                  "activetimeout=4294967295\r\n");
    CIniFile ini(path.c_str());
    FlowExportSettings s = FlowExportSettings::Load(ini);
    EXPECT_EQ(s.Target(), "collector.lan:4739"); // a port out of range: the default
    EXPECT_EQ(s.activeSeconds, 4294967u);        // its milliseconds fit in 32 bits
    EXPECT_EQ(s.ExporterOptions().host, "collector.lan");
}

} // namespace
