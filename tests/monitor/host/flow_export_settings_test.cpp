#include "monitor/host/flow_export_settings.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(FlowExportSettings, KeptInTheSettingsFileAndReadBack) {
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
}

// The file's values are read strictly: a collector named badly is not exported to at all (no guessed
// port), another bad value keeps its default, each is said in a line naming the file and the key, and the
// file keeps the text through a save until the setting is changed.
TEST(FlowExportSettings, BadValuesInTheFileAreSaidAndKeptNeverGuessedOrWrapped) {
    struct Case {
        const char* lines;
        const char* target; // "" when there is no export
        bool badCollector;
        std::size_t problems; // besides the collector
        DWORD activeSeconds = 60, domain = 0, rate = 50000;
    };
    const Case cases[] = {
        {"exporthost=collector.lan\nexportport=2055", "collector.lan:2055", false, 0},
        {"exporthost=collector.lan", "collector.lan:4739", false, 0},
        {"exporthost=fe80::1%lo\nexportport=2055", "[fe80::1%lo]:2055", false, 0},
        {"exporthost=2001:db8::5", "[2001:db8::5]:4739", false, 0},
        {"exporthost=collector.lan\nexportport=70000", "", true, 0},
        {"exporthost=collector.lan\nexportport=abc", "", true, 0},
        {"exporthost=collector.lan\nexportport=-1", "", true, 0},
        {"exporthost=collector.lan\nexportport=0", "", true, 0},
        {"exporthost=collector.lan\nexportport=", "", true, 0},
        {"exporthost=collector.lan:2055", "", true, 0},
        {"exporthost=[::1]\nexportport=2055", "", true, 0},
        {"exporthost=fe80::1%", "", true, 0},
        {"exporthost=collector lan", "", true, 0},
        {"exportport=70000", "", false, 1}, // no collector: only a bad value
        {"exporthost=collector.lan\nactivetimeout=4294967295\nobservationdomain=-1\nexportrate=1e6",
         "collector.lan:4739", false, 3},
        {"activetimeout=4294967\nobservationdomain=4294967295\nexportrate=0", "", false, 0, 4294967,
         4294967295u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        test_support::TempDir dir{"flow-export-settings"};
        std::string path = dir.File("ravelink-monitor.ini");
        std::string file = std::string("[FLOW EXPORT]\n") + c.lines + "\n";
        test_support::WriteFile(path, file);
        for (int round = 0; round < 2; ++round) { // as read, then after a save
            CIniFile ini(path.c_str());
            FlowExportSettings s = FlowExportSettings::Load(ini);
            EXPECT_EQ(s.Target(), c.target);
            EXPECT_EQ(s.Enabled(), *c.target != 0);
            EXPECT_EQ(!s.collectorProblem.empty(), c.badCollector) << s.collectorProblem;
            if (c.badCollector) {
                EXPECT_EQ(s.collectorProblem.rfind(path + ": export", 0), 0u) << s.collectorProblem;
                EXPECT_NE(s.collectorProblem.find(" in [FLOW EXPORT] is not "), std::string::npos);
            }
            ASSERT_EQ(s.problems.size(), c.problems);
            for (const std::string& problem : s.problems) {
                EXPECT_EQ(problem.rfind(path + ": ", 0), 0u) << problem;
                EXPECT_NE(problem.find("; the default "), std::string::npos) << problem;
            }
            EXPECT_EQ(s.activeSeconds, c.activeSeconds);
            EXPECT_EQ(s.observationDomain, c.domain);
            EXPECT_EQ(s.messagesPerSecond, c.rate);
            s.Save(ini);
        }
        std::string saved = test_support::ReadFile(path);
        if (c.badCollector || c.problems) { // every line of the file is still there as written
            for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1)
                EXPECT_NE(saved.find(file.substr(at, end + 1 - at)), std::string::npos) << saved;
        }
    }

    // A collector set in the window's box or with --export takes the place of the file's bad one.
    test_support::TempDir dir{"flow-export-settings"};
    std::string path = dir.File("ravelink-monitor.ini");
    test_support::WriteFile(path, "[FLOW EXPORT]\nexporthost=collector.lan\nexportport=70000\n");
    CIniFile ini(path.c_str());
    FlowExportSettings s = FlowExportSettings::Load(ini);
    std::string error;
    ASSERT_TRUE(s.SetTarget("collector.lan:2055", &error)) << error;
    EXPECT_EQ(s.collectorProblem, "");
    s.Save(ini);
    FlowExportSettings back = FlowExportSettings::Load(ini);
    EXPECT_EQ(back.Target(), "collector.lan:2055");
    EXPECT_EQ(back.collectorProblem, "");
}

} // namespace
