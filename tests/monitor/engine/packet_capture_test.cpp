#include "monitor/engine/packet_capture.h"

#include "tests/monitor/engine/engine_fixture.h"
#include "tests/monitor/engine/fake_driver.h"
#include "tests/support/message_pump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

using namespace test_support;

namespace {

class PacketCaptureTest : public EngineFixture {
protected:
    void TearDown() override {
        capture_.reset();
        EngineFixture::TearDown();
    }

    std::vector<std::string> Messages() const {
        std::vector<std::string> texts;
        for (const auto& box : screen_->MessageBoxes()) {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
            texts.push_back(box.text);
        }
        return texts;
    }

    FakeDriver driver_;
    std::unique_ptr<CPacketCapture> capture_ = std::make_unique<CPacketCapture>(table_);
};

TEST_F(PacketCaptureTest, FailedOpensAreReportedAndReleaseWhatTheyTook) {
    struct Case {
        const char* adapter;
        int openResult;
        const char* message;
    };
    const Case cases[] = {
        {"no-such", 1, "Unable to open the driver, Error Code : 20"},
        {"invalid-handle", 1, "Unable to open the driver, Error Code : 5"},
        {"no-packet", 2, "Failed to allocate the LPPACKET structure."},
        {"no-type", 3, "Cannot get network type!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        EXPECT_EQ(capture_->OpenCaptureAdapter(c.adapter), c.openResult);
        EXPECT_EQ(capture_->StartCapture(c.adapter), 1);
        EXPECT_FALSE(capture_->IsRunning());
        EXPECT_EQ(Messages(), (std::vector<std::string>{c.message, c.message}));
        EXPECT_EQ(driver_.OpenAdapters(), 0);
        EXPECT_EQ(driver_.OpenPackets(), 0);
    }
}

TEST(PacketCaptureWithoutDriver, MissingDriverIsAnOpenFailure) {
    auto screen = std::make_shared<platform::HeadlessScreen>();
    screen->SetQuiet(true);
    platform::SetScreen(screen);
    CSettings settings("");
    CNSCashe names;
    CServicesParser services("");
    CTrafficList table(settings, names, services);
    CPacketCapture capture(table);
    EXPECT_EQ(capture.StartCapture("eth0"), 1);
    ASSERT_EQ(screen->MessageBoxes().size(), 1u);
    EXPECT_EQ(screen->MessageBoxes()[0].text, "Unable to open the driver, Error Code : 126");
    EXPECT_EQ(capture.LastOpenError(), ERROR_MOD_NOT_FOUND);
    platform::SetScreen(nullptr);
}

TEST_F(PacketCaptureTest, CaptureFeedsTheTableAndTheLogAndStopReleasesEverything) {
    Bytes a = Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 100);
    Bytes b = Ip(6, "10.0.0.2", 80, "10.0.0.1", 4000, 140);
    Bytes options = a, ipv6 = a;
    options[0] = 0x46;
    ipv6[0] = 0x60;
    driver_.Queue(Concat(
        {Record(Frame(a)), Record(Frame(options)), Record(Frame(b)), Record(Frame(ipv6)), Record(Frame(a))}));
    driver_.Queue(Concat({Record(Frame(Bytes(a.begin(), a.begin() + 10))), Record(Frame(b))}));

    std::string logPath = dir_.File("packets.log");
    table_.log.SetPath(logPath.c_str());
    table_.log.logging = 1;
    table_.log.logType = 6;
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    EXPECT_TRUE(capture_->IsRunning());
    EXPECT_EQ(capture_->LinkHeaderLength(), 14u);
    EXPECT_TRUE(table_.log.IsOpen());
    ASSERT_TRUE(PumpUntil([&] { return table_.packetCounter.load() == 4; }));
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 2 && Cell(1, 5) == "280"; }));
    EXPECT_EQ(Counter(), "All packets: 4     Total bytes: 344");
    EXPECT_EQ(Cell(0, 5), "200");

    capture_->StopCapture();
    EXPECT_FALSE(capture_->IsRunning());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(table_.RowCount(), 0u);
    EXPECT_EQ(table_.packetCounter.load(), 0u);
    EXPECT_EQ(table_.byteCounter.load(), 0u);
    EXPECT_EQ(driver_.OpenAdapters(), 0);
    EXPECT_EQ(driver_.OpenPackets(), 0);
    EXPECT_FALSE(table_.log.IsOpen());
    std::string log = test_support::ReadFile(logPath);
    std::size_t records = 0;
    for (std::size_t at = log.find("Proto: "); at != std::string::npos; at = log.find("Proto: ", at + 1))
        ++records;
    EXPECT_EQ(records, 4u);
    EXPECT_TRUE(screen_->MessageBoxes().empty());
}

// A table too big for the caches takes its packets through a look-ahead ring: each flow must still be
// counted as packet by packet, the packets of one flow close together in the ring included, with short
// packets among them that no row takes.
TEST_F(PacketCaptureTest, ABigTableCountsEveryFlowAsPacketByPacket) {
    constexpr int kFlows = static_cast<int>(CPacketCapture::kLookAheadRows) + 904;
    // IPv4 TCP and UDP, and IPv6 UDP with and without an extension header before its ports.
    auto flow = [](int i, std::uint16_t length) {
        auto port = static_cast<std::uint16_t>(1024 + i);
        if (i % 4 == 3) {
            std::string source = "fd00::1:" + std::to_string(i);
            Bytes ports = Ports(port, 443, i % 8 == 7 ? length - 48u : length - 40u);
            return i % 8 == 7 ? Ip6(0, source.c_str(), "fd00::2", Concat({Ext(17), ports}))
                              : Ip6(17, source.c_str(), "fd00::2", ports);
        }
        std::string source = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        return Ip(i % 3 ? 17 : 6, source.c_str(), port, "10.0.0.2", 443, length);
    };
    table_.ipv6 = true;
    std::vector<std::uint64_t> expected(kFlows, 0);
    Bytes first;
    for (int i = 0; i < kFlows; ++i) { // one packet each: the table passes the threshold
        Bytes r = Record(Frame(flow(i, 100)));
        first.insert(first.end(), r.begin(), r.end());
        expected[static_cast<std::size_t>(i)] += 100;
    }
    driver_.Queue(first);
    std::uint64_t packets = kFlows;
    Bytes next; // buffers of up to a receive's size
    auto add = [&](const Bytes& r) {
        if (next.size() + r.size() > CPacketCapture::kReceiveBufferSize)
            driver_.Queue(std::exchange(next, {}));
        next.insert(next.end(), r.begin(), r.end());
    };
    for (int k = 0; k < 3 * kFlows; ++k) {
        int i = (k * 7919) % kFlows; // scattered, every flow three times
        auto length = static_cast<std::uint16_t>(60 + k % 50);
        Bytes r = Record(Frame(flow(i, length)));
        add(r);
        expected[static_cast<std::size_t>(i)] += length;
        ++packets;
        if (k % 5 == 0) { // the same flow again straight after, and a packet cut too short to take
            add(r);
            expected[static_cast<std::size_t>(i)] += length;
            ++packets;
            Bytes cut = flow(i, 100);
            cut.resize(12);
            add(Record(Frame(cut)));
        }
    }
    driver_.Queue(next);
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    ASSERT_TRUE(PumpUntil([&] { return table_.packetCounter.load() == packets; }));
    ASSERT_EQ(Rows(), kFlows);
    for (int i = 0; i < kFlows; ++i)
        ASSERT_EQ(Cell(i, 5), std::to_string(expected[static_cast<std::size_t>(i)])) << "flow " << i;
    capture_->StopCapture();
}

TEST_F(PacketCaptureTest, TokenRingFramesCarryTheirIpHeader22BytesIn) {
    Bytes a = Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 100);
    driver_.Queue(Concat({Record(Frame(a, 22)), Record(Frame(a, 14))}));
    ASSERT_EQ(capture_->StartCapture("token-ring"), 0);
    EXPECT_EQ(capture_->LinkHeaderLength(), 22u);
    ASSERT_TRUE(PumpUntil([&] { return driver_.Delivered() == 1 && driver_.receives.load() > 1; }));
    ASSERT_TRUE(PumpUntil([&] { return table_.packetCounter.load() == 1; }));
    capture_->StopCapture();
}

TEST_F(PacketCaptureTest, StopWithoutACaptureOnlyResetsTheCounters) {
    Take(Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 100));
    capture_->StopCapture();
    EXPECT_EQ(table_.packetCounter.load(), 0u);
    EXPECT_EQ(table_.byteCounter.load(), 0u);
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(driver_.OpenAdapters(), 0);
}

TEST_F(PacketCaptureTest, RefreshIsServedWhenNoFramesArrive) {
    Take(Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 100)); // a row from before: the start does not clear rows
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    driver_.drops = 5; // read by the capture thread as it serves the refresh
    table_.refreshRequest = 1;
    ASSERT_TRUE(PumpUntil([&] { return table_.refreshRequest.load() == 0 && Cell(0, 6) == "100"; }));
    EXPECT_EQ(capture_->KernelDrops(), 5u);
    capture_->StopCapture();
    EXPECT_EQ(capture_->KernelDrops(), 5u);
}

// The capture thread waits in its send of a buffer to this thread while this thread stops the capture: the
// stop handles that send, whose packets update the table, then the thread ends by itself.
TEST_F(PacketCaptureTest, StopWhileTheCaptureThreadIsInsideASend) {
    std::vector<Bytes> records;
    for (int i = 0; i < 200; ++i) {
        std::string src = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        records.push_back(Record(Frame(Ip(17, src.c_str(), 1000, "10.0.9.9", 53, 100))));
    }
    Bytes buffer;
    for (const Bytes& r : records)
        buffer = Concat({buffer, r});
    for (int i = 0; i < 5; ++i)
        driver_.Queue(buffer);
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    // No messages handled here: the thread blocks in its first send, before any packet is taken.
    ASSERT_TRUE(Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; }));
    EXPECT_EQ(driver_.Delivered(), 1);
    EXPECT_EQ(table_.packetCounter.load(), 0u);
    EXPECT_EQ(Rows(), 0);
    capture_->StopCapture();
    EXPECT_FALSE(capture_->IsRunning());
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(table_.packetCounter.load(), 0u);
    EXPECT_EQ(driver_.OpenAdapters(), 0);
    EXPECT_EQ(driver_.Delivered(), 1); // it finished the buffer at hand and took no other

    // A new capture after the stop works the same.
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    ASSERT_TRUE(PumpUntil([&] { return Rows() == 200 && Cell(199, 3) == "53"; }));
    EXPECT_GE(table_.packetCounter.load(), 200u); // the queued buffers all hold the same 200 flows
    capture_->StopCapture();
}

// The command line prints the table once the thread has ended: the buffer it was handing over is counted and
// logged alike, and the table, the adapter and the log stay until the stop.
TEST_F(PacketCaptureTest, EndingTheThreadTakesItsLastBufferAndKeepsTheTable) {
    Bytes buffer;
    for (int i = 0; i < 200; ++i) {
        std::string src = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        buffer = Concat({buffer, Record(Frame(Ip(17, src.c_str(), 1000, "10.0.9.9", 53, 100)))});
    }
    driver_.Queue(buffer);
    driver_.fault = "the capture breaks off after 200 packets: cut short";
    std::string logPath = dir_.File("packets.log");
    table_.log.SetPath(logPath.c_str());
    table_.log.logging = 1;
    table_.log.logType = 6;
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    // No messages handled here: the thread waits in its send of the buffer.
    ASSERT_TRUE(Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; }));
    EXPECT_EQ(table_.packetCounter.load(), 0u);
    capture_->EndCaptureThread();
    EXPECT_FALSE(capture_->IsRunning());
    EXPECT_EQ(table_.packetCounter.load(), 200u);
    EXPECT_EQ(Rows(), 200);
    EXPECT_EQ(Counter(), "All packets: 200     Total bytes: 14400");
    EXPECT_EQ(driver_.OpenAdapters(), 1);
    EXPECT_TRUE(table_.log.IsOpen());
    EXPECT_EQ(capture_->ReplayFault(), driver_.fault);
    EXPECT_EQ(capture_->KernelDrops(), 0u);
    driver_.drops = 17;
    EXPECT_EQ(capture_->KernelDrops(), 17u);

    capture_->StopCapture();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(driver_.OpenAdapters(), 0);
    EXPECT_EQ(driver_.OpenPackets(), 0);
    std::string log = test_support::ReadFile(logPath);
    std::size_t records = 0;
    for (std::size_t at = log.find("Proto: "); at != std::string::npos; at = log.find("Proto: ", at + 1))
        ++records;
    EXPECT_EQ(records, 200u);
    // The fault and the drops outlive the stop, to be said after it, and go with the next start.
    EXPECT_EQ(capture_->ReplayFault(), "the capture breaks off after 200 packets: cut short");
    EXPECT_EQ(capture_->KernelDrops(), 17u);
    driver_.fault.clear();
    driver_.drops = 0;
    ASSERT_EQ(capture_->StartCapture("eth0"), 0);
    EXPECT_EQ(capture_->ReplayFault(), "");
    EXPECT_EQ(capture_->KernelDrops(), 0u);
    capture_->StopCapture();
}

} // namespace
