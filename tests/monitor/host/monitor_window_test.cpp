// The window's state line on a replay: read to its end, or broken off at a damaged record and why.
#include "monitor/host/monitor_window.h"
#include "platform/net/packet32.h"
#include "platform/user/screen.h"
#include "tests/monitor/engine/packets.h"
#include "tests/monitor/host/window_parts.h"
#include "tests/support/capture_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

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
        CPacketCapture& engine = parts.capture;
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
        engine.StopCapture();
    }
    platform::SetScreen(nullptr);
}

} // namespace
