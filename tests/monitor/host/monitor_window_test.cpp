// The window's state line on a replay: read to its end, or broken off at a damaged record and why; on a live
// capture, what the kernel dropped.
#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_window.h"
#include "platform/net/packet32.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/monitor/engine/fake_driver.h"
#include "tests/monitor/engine/packets.h"
#include "tests/monitor/host/window_parts.h"
#include "tests/support/capture_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace test_support;

namespace {

TEST(MonitorWindow, TheStateLineSaysWhetherAReplayWasReadWhole) {
    platform::RegisterPacketDriverModule();
    auto screen = std::make_shared<platform::HeadlessScreen>();
    screen->SetQuiet(true);
    platform::SetScreen(screen);
    test_support::TempDir dir{"monitor-window"};
    std::string capture = dir.File("replay.pcap");
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "whole");
        {
            test_support::CaptureFileWriter w(capture, test_support::CaptureFileWriter::Format::Pcap);
            w.Add(Frame(Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 60)), 1);
        }
        if (damaged) {
            std::ofstream out(capture, std::ios::binary | std::ios::app);
            out.write("\x01\x00\x00\x00\x00\x00\x00\x00\x4a\x00\x00\x00\x4a\x00\x00\x00short", 21);
        }
        test_support::MonitorWindowParts parts(dir.File("monitor.ini"));
        CMonitorWindow& window = parts.window;
        window.SetAdapters({}, "file:" + capture);
        window.SetInteractive(true);
        ASSERT_TRUE(window.Create(false));
        ASSERT_TRUE(window.StartSelected());
        window.SetDuration(1500); // the replay's end does not end the window's loop: this does
        window.RunMessageLoop();
        EXPECT_EQ(window.CounterText(), "All packets: 1     Total bytes: 32");
        if (damaged)
            EXPECT_TRUE(window.StateText().starts_with("Replay of " + capture +
                                                       " read up to a damaged record: the capture breaks off "
                                                       "after 1 packet: "))
                << window.StateText();
        else
            EXPECT_EQ(window.StateText(), "Replay of " + capture + " read to its end.");
        parts.run.Stop();
    }
    platform::SetScreen(nullptr);
}

// The capture thread reads the driver's drop count at each refresh; the state line then says it, and keeps
// saying it after Stop.
TEST(MonitorWindow, TheStateLineSaysWhatALiveCaptureLost) {
    FakeDriver driver;
    auto screen = std::make_shared<platform::HeadlessScreen>();
    screen->SetQuiet(true);
    platform::SetScreen(screen);
    test_support::TempDir dir{"monitor-window"};
    {
        test_support::MonitorWindowParts parts(dir.File("monitor.ini"));
        CMonitorWindow& window = parts.window;
        window.SetAdapters({{"eth0", ""}}, "eth0");
        window.SetInteractive(true);
        ASSERT_TRUE(window.Create(false));
        ASSERT_TRUE(window.StartSelected());
        EXPECT_EQ(window.StateText(), "Capturing on eth0.");
        driver.drops = 3;
        const std::string lost = "The capture lost 3 packets: the kernel's buffer was full.";
        // The window's own loop runs its refresh timer; another thread ends it once the line says the loss.
        std::thread ender([&] {
            Eventually([&] { return window.StateText() == "Capturing on eth0. " + lost; });
            ::PostMessageA(window.Frame(), WM_CLOSE, 0, 0);
        });
        window.RunMessageLoop();
        ender.join();
        EXPECT_EQ(window.StateText(), "Capturing on eth0. " + lost);
        ::SendMessageA(window.Frame(), WM_COMMAND, IDC_STOP, 0);
        EXPECT_EQ(window.StateText(), "Stopped. " + lost);
    }
    platform::SetScreen(nullptr);
}

// The settings file's bad values are said in the state line until a Start; a collector the file named badly
// is not exported to, and the running capture's line says why.
TEST(MonitorWindow, TheStateLineSaysTheSettingsFilesBadValuesAndWhyNothingIsExported) {
    FakeDriver driver;
    auto screen = std::make_shared<platform::HeadlessScreen>();
    screen->SetQuiet(true);
    platform::SetScreen(screen);
    test_support::TempDir dir{"monitor-window"};
    {
        std::string ini = dir.File("monitor.ini");
        test_support::WriteFile(
            ini, "[MAIN PROGRAM]\nipv6=7\n[FLOW EXPORT]\nexporthost=127.0.0.1\nexportport=70000\n");
        test_support::MonitorWindowParts parts(ini);
        MonitorOptions options;
        testing::internal::CaptureStderr();
        ASSERT_EQ(parts.run.Prepare(options, false), 0);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::vector<std::string> notes = parts.run.Notes();
        ASSERT_EQ(notes.size(), 2u) << said;
        EXPECT_NE(notes[0].find("ipv6=7"), std::string::npos) << notes[0];
        EXPECT_NE(notes[1].find("exportport=70000"), std::string::npos) << notes[1];
        CMonitorWindow& window = parts.window;
        window.SetAdapters({{"eth0", ""}}, "eth0");
        window.SetInteractive(true);
        ASSERT_TRUE(window.Create(false));
        EXPECT_EQ(window.StateText(), "Stopped. " + notes[0] + ". " + notes[1] + ".");
        ASSERT_TRUE(window.StartSelected());
        CIniFile file(ini.c_str());
        const std::string problem = FlowExportSettings::Load(file).collectorProblem;
        EXPECT_EQ(window.StateText(), "Capturing on eth0. Not exporting: " + problem + ".");
        EXPECT_FALSE(parts.run.Exporter().IsOpen());
        ::SendMessageA(window.Frame(), WM_COMMAND, IDC_STOP, 0);
        EXPECT_EQ(window.StateText(), "Stopped.");
    }
    platform::SetScreen(nullptr);
}

} // namespace
