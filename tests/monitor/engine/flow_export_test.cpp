// The traffic table telling a flow exporter about its flows: when they go idle by the packets' own times,
// every active timeout, and when rows go.
#include "tests/monitor/engine/engine_fixture.h"

#include <arpa/inet.h>

#include <cstring>

namespace test_support {
namespace {

class RecordingSink : public FlowSink {
public:
    void Export(const FlowRecord& r) override { records.push_back(r); }
    void Flush() override { ++flushes; }
    std::vector<FlowRecord> records;
    int flushes = 0;
};

struct Seen {
    std::string source;
    std::uint16_t sourcePort;
    std::uint64_t octets, packets, startMs, endMs;
    FlowEndReason reason;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.source << ":" << s.sourcePort << " " << s.octets << "B " << s.packets << "p " << s.startMs
               << ".." << s.endMs << " reason " << static_cast<int>(s.reason);
}

class FlowExportTest : public EngineFixture {
protected:
    static constexpr std::uint64_t kT0 = 1700000000000; // Unix ms

    void SetUp() override {
        EngineFixture::SetUp();
        settings_.idlemilliseconds = 10000;
        table_.SetFlowSink(&sink_, 60000);
    }
    void TearDown() override {
        table_.SetFlowSink(nullptr, 0);
        EngineFixture::TearDown();
    }
    // A packet of flow n (10.0.0.n:n -> 10.0.1.1:80) captured at kT0 + ms.
    void At(std::uint64_t ms, int n, std::uint16_t length = 100, std::uint8_t protocol = 17) {
        table_.SetPacketTime(kT0 + ms);
        std::string source = "10.0.0." + std::to_string(n);
        Take(Ip(protocol, source.c_str(), static_cast<std::uint16_t>(n), "10.0.1.1", 80, length));
    }
    std::vector<Seen> Records() {
        std::vector<Seen> out;
        for (const FlowRecord& r : sink_.records) {
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, r.source, text, sizeof text);
            EXPECT_EQ(r.family, 4);
            EXPECT_EQ(r.destinationPort, 80);
            out.push_back(
                {text, r.sourcePort, r.octets, r.packets, r.startMs - kT0, r.endMs - kT0, r.reason});
        }
        sink_.records.clear();
        return out;
    }

    RecordingSink sink_;
};

TEST_F(FlowExportTest, IdleByThePacketsTimesThenANewRecordWhenTheFlowComesBack) {
    At(0, 1);
    At(100, 1, 200);
    At(5000, 2);
    At(10100, 2); // flow 1 idle exactly 10 s: stays
    EXPECT_EQ(Records(), std::vector<Seen>{});
    At(11101, 2); // flow 1 idle 11001 ms by the capture's clock, though the table's clock has not moved
    EXPECT_EQ(Records(), (std::vector<Seen>{{"10.0.0.1", 1, 300, 2, 0, 100, FlowEndReason::Idle}}));
    EXPECT_EQ(Rows(), 2); // the row stays until the table's own idle time passes
    At(12000, 1, 50);     // flow 1 again: a new record from here
    At(12500, 1, 50);
    table_.ClearRows();
    EXPECT_EQ(Records(), (std::vector<Seen>{{"10.0.0.1", 1, 100, 2, 12000, 12500, FlowEndReason::ForcedEnd},
                                            {"10.0.0.2", 2, 300, 3, 5000, 11101, FlowEndReason::ForcedEnd}}));
    EXPECT_GE(sink_.flushes, 1);

    // The next capture may be older: its packets keep their own times.
    At(0, 1);
    table_.ClearRows();
    EXPECT_EQ(Records(), (std::vector<Seen>{{"10.0.0.1", 1, 100, 1, 0, 0, FlowEndReason::ForcedEnd}}));
}

TEST_F(FlowExportTest, ALongFlowEveryActiveTimeoutWithTheDeltasSinceTheLast) {
    for (std::uint64_t ms = 0; ms <= 130000; ms += 5000)
        At(ms, 3, 1000); // 27 packets
    table_.ClearRows();
    std::vector<Seen> got = Records();
    // Each sweep runs before the packet that brought the clock to it: the records at 60 s and 120 s hold
    // the packets before, each from its first packet on.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Seen{"10.0.0.3", 3, 12000, 12, 0, 55000, FlowEndReason::Active}));
    EXPECT_EQ(got[1], (Seen{"10.0.0.3", 3, 12000, 12, 60000, 115000, FlowEndReason::Active}));
    EXPECT_EQ(got[2], (Seen{"10.0.0.3", 3, 3000, 3, 120000, 130000, FlowEndReason::ForcedEnd}));
}

TEST_F(FlowExportTest, RowsThatGoSendWhatTheyHaveNotSentYet) {
    At(0, 1);
    At(0, 2, 100, 6);
    At(0, 3);
    At(20000, 3); // all three go out as idle by the capture's clock, then flow 3 starts again
    EXPECT_EQ(Records().size(), 3u);
    // The table's own idle time: row 1 and 2 go with nothing left to send, row 3 with its second packet.
    g_now += 10001;
    table_.RefreshRows();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(Records(), (std::vector<Seen>{{"10.0.0.3", 3, 100, 1, 20000, 20000, FlowEndReason::Idle}}));
    EXPECT_GE(sink_.flushes, 1);

    At(21000, 4, 100, 6);
    At(21000, 5);
    table_.DeleteProtocolRows(6); // a filter switched on: the TCP row's counts go first
    EXPECT_EQ(Records(),
              (std::vector<Seen>{{"10.0.0.4", 4, 100, 1, 21000, 21000, FlowEndReason::ForcedEnd}}));
    table_.SetFlowSink(nullptr, 0); // without an exporter rows just go
    table_.ClearRows();
    EXPECT_EQ(Records(), std::vector<Seen>{});
}

TEST_F(FlowExportTest, AnIpv6RowGoesOutWithItsFamilyAndSixteenBytesBesideAnIpv4One) {
    table_.ipv6 = true;
    const char* kSource = "2001:db8:0:1::a";
    const char* kDestination = "2001:db8::ff:1";
    table_.SetPacketTime(kT0);
    Take(Ip6(17, kSource, kDestination, Ports(5353, 53, 60)));
    At(10, 7);
    table_.SetPacketTime(kT0 + 250);
    Take(Ip6(17, kSource, kDestination, Ports(5353, 53, 20)));
    table_.ClearRows();
    table_.ipv6 = false;

    ASSERT_EQ(sink_.records.size(), 2u);
    const FlowRecord& six = sink_.records[0];
    EXPECT_EQ(six.family, 6);
    std::uint8_t source[16], destination[16];
    inet_pton(AF_INET6, kSource, source);
    inet_pton(AF_INET6, kDestination, destination);
    EXPECT_EQ(std::memcmp(six.source, source, 16), 0);
    EXPECT_EQ(std::memcmp(six.destination, destination, 16), 0);
    EXPECT_EQ(six.sourcePort, 5353);
    EXPECT_EQ(six.destinationPort, 53);
    EXPECT_EQ(six.protocol, 17);
    EXPECT_EQ(six.octets, 40u + 60 + 40 + 20); // the fixed header and the payload length, as the table counts
    EXPECT_EQ(six.packets, 2u);
    EXPECT_EQ(six.startMs, kT0);
    EXPECT_EQ(six.endMs, kT0 + 250);
    EXPECT_EQ(six.reason, FlowEndReason::ForcedEnd);

    // The IPv4 row's record keeps its four bytes and nothing after them.
    const FlowRecord& four = sink_.records[1];
    EXPECT_EQ(four.family, 4);
    const std::uint8_t kFour[16] = {10, 0, 0, 7};
    EXPECT_EQ(std::memcmp(four.source, kFour, 16), 0);
    EXPECT_EQ(four.octets, 100u);
}

} // namespace
} // namespace test_support
