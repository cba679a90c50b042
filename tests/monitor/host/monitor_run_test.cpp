// The monitoring run alone, without a screen: its commands and the ways it ends.
#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_run.h"
#include "platform/net/packet32.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/monitor/engine/fake_driver.h"
#include "tests/monitor/engine/packets.h"
#include "tests/support/capture_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace test_support;

namespace {

// Members are built in declaration order and destroyed in reverse. The settings, names and
// services must therefore stay above the list that is built from them, and the run comes last
// because it takes all four.
struct RunParts {
    explicit RunParts(const std::string& ini) : settings(ini.c_str()) {}
    CSettings settings;
    CNSCashe names;
    CServicesParser services;
    CTrafficList list{settings, names, services};
    MonitorRun run{list, settings, names, services};
};

// Gives each test a quiet headless screen and a fresh capture of five identical UDP frames. The
// tests keep their RunParts as locals, so the run is gone before TearDown removes the screen.
class MonitorRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        CaptureFileWriter w(capture_, CaptureFileWriter::Format::Pcap);
        Bytes frame = Frame(Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 60));
        // Byte 20 is the 14-byte Ethernet header plus offset 6 in the IP header, where the flags
        // and fragment offset sit. A port filter matches only when that offset is zero, since
        // later fragments carry no ports.
        frame[20] = frame[21] = 0; // no fragment offset: a filter sees the ports
        for (int i = 0; i < 5; ++i)
            w.Add(frame, 1700000000000000ull + i);
    }
    void TearDown() override { platform::SetScreen(nullptr); }

    std::shared_ptr<platform::HeadlessScreen> screen_ = std::make_shared<platform::HeadlessScreen>();
    TempDir dir_{"monitor-run"};
    // Must stay below dir_, because its initializer calls dir_.File.
    std::string capture_ = dir_.File("five.pcap");
};

// Each way a command-line run ends, with the state it leaves and the status it ends with.
TEST_F(MonitorRunTest, EachEndConditionEndsTheLoopWithItsStatus) {
    struct Case {
        const char* what;
        std::function<void(MonitorOptions&)> options;
        bool live;                               // on the test's driver, else a replay of five packets
        std::function<void(MonitorRun&)> during; // from another thread while the loop runs
        bool keepAfterReplay;
        bool replayEnded;
        int status;
        const char* said; // a piece of what standard error says, or ""
    };
    // In the last two cases Prepare and Start still succeed and the replay is read to its end; the
    // failure shows only in the status from Finish.
    const Case cases[] = {
        {"a replay's end", [](MonitorOptions&) {}, false, nullptr, false, true, 0, ""},
        {"the duration after a replay's end kept on show", [](MonitorOptions& o) { o.durationMs = 200; },
         false, nullptr, true, true, 0, ""},
        {"a signal's close", [](MonitorOptions&) {}, true,
         [](MonitorRun& run) { ::PostMessageA(run.Frame(), WM_CLOSE, 0, 0); }, false, false, 0, ""},
        {"the duration on a live capture", [](MonitorOptions& o) { o.durationMs = 200; }, true, nullptr,
         false, false, 0, ""},
        {"a log that cannot be written", [this](MonitorOptions& o) { o.logPath = dir_.File("no/such/log"); },
         false, nullptr, false, true, 1, ""},
        {"records that could not be sent", [](MonitorOptions& o) { o.exportTo = "255.255.255.255:4739"; },
         false, nullptr, false, true, 1, "could not be sent to 255.255.255.255:4739"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before parts so that it outlives the run capturing from it.
        std::unique_ptr<FakeDriver> driver;
        if (c.live)
            driver = std::make_unique<FakeDriver>();
        else
            platform::RegisterPacketDriverModule();
        RunParts parts(dir_.File("monitor.ini"));
        MonitorOptions options;
        options.printTable = true;
        c.options(options);
        // Capturing starts before Prepare and is read after Finish, so a message from any stage
        // counts. Googletest allows one stderr capture at a time, so each case must collect its
        // text before the next begins.
        testing::internal::CaptureStderr();
        ASSERT_EQ(parts.run.Prepare(options, true), 0);
        ASSERT_TRUE(parts.run.Create());
        parts.run.SetDuration(options.durationMs);
        parts.run.SetKeepAfterReplay(c.keepAfterReplay);
        ASSERT_TRUE(parts.run.Start(c.live ? "eth0" : "file:" + capture_));
        // Holds for a replay too: the run counts as running before Loop is entered, however short
        // the file.
        EXPECT_TRUE(parts.run.Running());
        std::thread other;
        // The window already exists after Create, and a posted message waits in the queue, so the
        // thread may get ahead of Loop. It holds references to c and parts and must be joined
        // within this iteration.
        if (c.during)
            other = std::thread([&] { c.during(parts.run); });
        parts.run.Loop();
        if (other.joinable())
            other.join();
        EXPECT_EQ(parts.run.ReplayEnded(), c.replayEnded);
        // Only a replay has a fixed input to count: 5 packets of 32 bytes make 160.
        if (!c.live) {
            EXPECT_EQ(parts.run.CounterText(), "All packets: 5     Total bytes: 160");
        }
        const int status = parts.run.Finish(false);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_FALSE(parts.run.Running());
    }
}

TEST_F(MonitorRunTest, StartStopAndTheStateTheySay) {
    FakeDriver driver;
    RunParts parts(dir_.File("monitor.ini"));
    MonitorOptions options;
    ASSERT_EQ(parts.run.Prepare(options, false), 0);
    ASSERT_TRUE(parts.run.Create());
    EXPECT_EQ(parts.run.StateText(), "Stopped.");
    // A failed start returns false and leaves its reason in the state text and its status in
    // StartStatus. The same run can then start on a good adapter, which replaces that text.
    EXPECT_FALSE(parts.run.Start("no-such"));
    EXPECT_EQ(parts.run.StartStatus(), 1);
    EXPECT_TRUE(parts.run.StateText().starts_with("Could not start on no-such")) << parts.run.StateText();
    ASSERT_TRUE(parts.run.Start("eth0"));
    EXPECT_EQ(parts.run.StateText(), "Capturing on eth0.");
    EXPECT_TRUE(parts.run.Start("eth0")) << "a second Start leaves the running capture";
    parts.run.Stop();
    EXPECT_FALSE(parts.run.Running());
    EXPECT_EQ(parts.run.StateText(), "Stopped.");
    // Checked while parts is still alive, so it is Stop that closes the adapter, not the run's
    // destructor.
    EXPECT_EQ(driver.OpenAdapters(), 0);
}

// A filter is checked when it is set; a wrong one leaves the last good one, and the settings file keeps
// what a view set.
TEST_F(MonitorRunTest, AFilterIsCheckedWhenSetAndKeptWhenAViewSetsIt) {
    platform::RegisterPacketDriverModule();
    const std::string ini = dir_.File("monitor.ini");
    RunParts parts(ini);
    MonitorOptions options;
    options.printTable = true;
    ASSERT_EQ(parts.run.Prepare(options, true), 0);
    ASSERT_TRUE(parts.run.Create());
    std::string error;
    ASSERT_TRUE(parts.run.SetFilter("udp port 53", &error, true));
    // The port number is missing, so this is refused with an error text. It also passes true, so
    // the checks below show that a refused filter replaces neither the active one nor the one in
    // the settings file.
    EXPECT_FALSE(parts.run.SetFilter("udp port", &error, true));
    EXPECT_NE(error, "");
    EXPECT_EQ(parts.run.Filter(), "udp port 53");
    // Read while the run still exists: the filter reaches the file when it is set, not at
    // shutdown.
    EXPECT_NE(ReadFile(ini).find("filter=udp port 53"), std::string::npos) << ReadFile(ini);
    ASSERT_TRUE(parts.run.Start("file:" + capture_));
    parts.run.Loop();
    EXPECT_EQ(parts.run.CounterText(), "All packets: 5     Total bytes: 160");
    EXPECT_EQ(parts.run.Finish(false), 0);
    // Reuses the run after Finish without another Prepare or Create. The frames are UDP (protocol
    // 17), so none pass; a total of 0 rather than 5 also shows that the counters restart with each
    // Start.
    ASSERT_TRUE(parts.run.SetFilter("tcp", &error));
    ASSERT_TRUE(parts.run.Start("file:" + capture_));
    parts.run.Loop();
    EXPECT_EQ(parts.run.CounterText(), "All packets: 0     Total bytes: 0");
    EXPECT_EQ(parts.run.Finish(false), 0);
}

} // namespace
