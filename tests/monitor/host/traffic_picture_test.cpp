#include "monitor/host/traffic_picture.h"

#include "tests/monitor/engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <map>

using namespace test_support;

namespace {

// A multiple of 2000 ms, so a 2 s slot starts exactly here: packets up to kT0 + 1999 share the
// slot that has ended by kT0 + 2000.
constexpr std::uint64_t kT0 = 1'700'000'000'000;

// The address stays in network byte order, as inet_pton writes it, which is why ports beside it go
// through htons.
NetAddress V4(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return NetAddress::V4(a.s_addr);
}

class TrafficPictureTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Turned on before the first packet, so that the rates read later cover all the traffic a
        // test feeds in.
        table_.KeepRates(true);
        picture_.local.Use({V4("10.0.0.1")});
    }
    // `packet` at capture time kT0 + ms.
    void TakeAt(std::uint64_t ms, const Bytes& packet) {
        // The time is set first because the packet is counted under the time the table holds when
        // it arrives.
        table_.SetPacketTime(kT0 + ms);
        Take(packet);
    }
    // Gives a writable row, since the program test sets the owner of a flow by hand.
    TrafficRow* Row(int i) { return const_cast<TrafficRow*>(ItemData(i)); }

    TrafficPicture picture_;
};

TEST(RateRingTest, KeepsTheLast300SecondsAcrossItsWrap) {
    RateRing ring;
    EXPECT_TRUE(ring.Points().empty());
    // Stops one short of full, then 51 more go past the end: of 350 points, 0 to 49 are dropped
    // and 50 to 349 remain, oldest first. Having out at twice in shows that the two stay together
    // and aren't swapped.
    for (std::uint32_t i = 0; i < 299; ++i)
        ring.Push({i, 2 * i});
    ASSERT_EQ(ring.Count(), 299);
    EXPECT_EQ(ring.Points().front().in, 0u);
    for (std::uint32_t i = 299; i < 350; ++i)
        ring.Push({i, 2 * i});
    const std::vector<RateRing::Point> points = ring.Points();
    ASSERT_EQ(points.size(), 300u);
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].in, 50 + i);
        EXPECT_EQ(points[i].out, 2 * (50 + i));
    }
    ring.Clear();
    EXPECT_EQ(ring.Count(), 0);
}

TEST_F(TrafficPictureTest, SamplesBecomePointsInAndOutOnTheCaptureClock) {
    const Bytes up = Ip(6, "10.0.0.1", 40000, "192.0.2.9", 443, 1000);  // sent by this machine
    const Bytes down = Ip(6, "192.0.2.9", 443, "10.0.0.1", 40000, 500); // received
    const Bytes passing = Ip(17, "192.0.2.1", 5, "192.0.2.2", 6, 300);  // between two others: in
    // Selected before any packet of it has come. A flow is one direction only, so the upload
    // between the same ends adds nothing to the selected out.
    picture_.SelectFlow({V4("192.0.2.9"), V4("10.0.0.1"), htons(443), htons(40000), 6});
    TakeAt(100, up);
    picture_.Sample(table_); // the first sample starts the clock's seconds
    TakeAt(400, down);
    TakeAt(900, passing);
    TakeAt(1100, up);
    picture_.Sample(table_); // second 1: the bytes of second 0 (and the 100 ms of second 1) become a point
    ASSERT_EQ(picture_.Totals().Count(), 1);
    // Both uploads count, the one taken before the first sample included: 2 x 1000 out, and 500 +
    // 300 in.
    EXPECT_EQ(picture_.Totals().Points()[0].out, 2000u);
    EXPECT_EQ(picture_.Totals().Points()[0].in, 800u);
    ASSERT_EQ(picture_.Selected().Count(), 1);
    EXPECT_EQ(picture_.Selected().Points()[0].in, 500u);
    EXPECT_EQ(picture_.Selected().Points()[0].out, 0u);

    // Four seconds at once (a replay read faster than it came): spread evenly over them.
    for (std::uint64_t t = 1500; t < 5000; t += 500)
        TakeAt(t, down);
    // The eighth packet since the last sample brings the clock from second 1 to second 5: 8 x 500
    // = 4000 bytes over four seconds, 1000 in each new point.
    TakeAt(5000, down);
    picture_.Sample(table_);
    const std::vector<RateRing::Point> points = picture_.Totals().Points();
    ASSERT_EQ(points.size(), 5u);
    for (std::size_t i = 1; i < 5; ++i)
        EXPECT_EQ(points[i].in, 8 * 500u / 4) << i;

    picture_.Clear();
    EXPECT_EQ(picture_.Totals().Count(), 0);
}

TEST_F(TrafficPictureTest, PairsJoinAndSplitAsRowsComeAndGo) {
    settings_.idlemilliseconds = 3000;
    const Bytes up = Ip(6, "10.0.0.1", 40000, "192.0.2.9", 443, 1000);
    const Bytes down = Ip(6, "192.0.2.9", 443, "10.0.0.1", 40000, 3000);
    const Bytes other = Ip(6, "10.0.0.1", 40001, "192.0.2.9", 443, 100); // another port: another pair
    // Only the answer seen so far: the pair's a end is still this machine's, having sent nothing.
    TakeAt(0, down);
    std::vector<TrafficPicture::Pair> pairs = TrafficPicture::Pairs(table_, picture_.local, kT0);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].ab, nullptr);
    EXPECT_EQ(pairs[0].received, 3000u);

    TakeAt(100, up);
    TakeAt(200, other);
    TakeAt(1000, up);
    TakeAt(1500, down);
    pairs = TrafficPicture::Pairs(table_, picture_.local, kT0 + 2000);
    ASSERT_EQ(pairs.size(), 2u);
    // Rows stand in order of arrival, so the answer is row 0 and the upload row 1; ab is the
    // direction leaving this machine whichever came first.
    EXPECT_EQ(pairs[0].ab, Row(1));
    EXPECT_EQ(pairs[0].ba, Row(0));
    EXPECT_EQ(pairs[0].sent, 2000u);
    EXPECT_EQ(pairs[0].received, 6000u);
    // The first slot ended: 2 000 sent and 6 000 received over 2 s.
    EXPECT_EQ(pairs[0].sentRates.last2, 1000u);
    EXPECT_EQ(pairs[0].receivedRates.last2, 3000u);
    EXPECT_EQ(pairs[0].rates.last2, 4000u);
    EXPECT_EQ(pairs[0].rates.peak, 4000u); // both directions' busiest 2 s were the same 2 s
    EXPECT_EQ(pairs[1].sent, 100u);
    EXPECT_EQ(pairs[1].ba, nullptr);

    // The answer's row goes idle first: the pair is split back to the direction that stays.
    g_now += 2000;
    // Renews the upload alone. At the refresh it has been idle for 2000 ms, within the limit of
    // 3000, but the answer and the other pair's row for 4000, so both go and one pair is left.
    TakeAt(2500, up);
    g_now += 2000;
    table_.RefreshRows();
    // Worked out again because ab and ba point at the table's rows, and some of those are now
    // gone.
    pairs = TrafficPicture::Pairs(table_, picture_.local, kT0 + 4000);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].sent, 3000u);
    EXPECT_EQ(pairs[0].ba, nullptr);
}

TEST_F(TrafficPictureTest, ProgramSumsEqualTheTablesAndTheBusiestComeFirst) {
    struct Flow {
        Bytes packet;
        std::uint32_t program;
    };
    // Sizes all differ, because the loop further down finds each flow's row by its total, three
    // times the packet's size. Two equal sizes would give one program the other's row.
    const Flow flows[] = {
        {Ip(6, "10.0.0.1", 40000, "192.0.2.9", 443, 1000), 1},
        {Ip(6, "192.0.2.9", 443, "10.0.0.1", 40000, 1400), 1},
        {Ip(17, "10.0.0.1", 50000, "192.0.2.53", 53, 80), 2},
        {Ip(17, "192.0.2.53", 53, "10.0.0.1", 50000, 200), 2},
        {Ip(17, "192.0.2.1", 5, "192.0.2.2", 6, 300), 0},
        {Ip(6, "10.0.0.1", 40002, "192.0.2.7", 80, 60), 0},
    };
    std::map<std::uint32_t, std::uint64_t> bytesOf;
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < std::size(flows); ++i) {
            TakeAt(round * 100u + i, flows[i].packet);
            bytesOf[flows[i].program] += flows[i].packet.size();
        }
    for (int i = 0; i < Rows(); ++i)
        for (const Flow& f : flows)
            if (Row(i)->total == 3 * f.packet.size())
                Row(i)->program = f.program;

    const std::vector<TrafficPicture::Program> programs =
        TrafficPicture::Programs(table_, picture_.local, kT0 + 2000);
    ASSERT_EQ(programs.size(), 3u);
    std::uint64_t all = 0, table = 0;
    for (const TrafficPicture::Program& p : programs) {
        SCOPED_TRACE(p.program);
        EXPECT_EQ(p.sent + p.received, bytesOf[p.program]);
        EXPECT_EQ(p.flows, 2u);
        // All the packets fall within the first 205 ms, so the slot that ended at 2000 ms holds
        // everything: program 1 has 7200 bytes, a rate of 3600.
        EXPECT_EQ(p.rates.last2, bytesOf[p.program] / 2);
        all += p.sent + p.received;
    }
    for (int i = 0; i < Rows(); ++i)
        table += std::stoull(Cell(i, 5));
    EXPECT_EQ(all, table);
    EXPECT_EQ(programs[0].program, 1u);
    EXPECT_EQ(programs[0].sent, 3000u);
    EXPECT_EQ(programs[0].received, 4200u);
    // Program 0 is placed by its bytes like the others: 1080, between 7200 for program 1 and 840
    // for program 2.
    EXPECT_EQ(programs[1].program, 0u); // no known program: the passing flow counts as received
    EXPECT_EQ(programs[1].sent, 180u);
    EXPECT_EQ(programs[1].received, 900u);
}

TEST(LocalAddressesTest, AReplaysSideIsThePrivateRanges) {
    LocalAddresses local;
    local.UsePrivateRanges();
    for (const char* text : {"10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1", "127.0.0.1",
                             "169.254.3.4", "100.64.0.1"})
        EXPECT_TRUE(local.IsLocal(V4(text))) << text;
    for (const char* text : {"172.32.0.1", "8.8.8.8", "192.169.0.1", "100.128.0.1"})
        EXPECT_FALSE(local.IsLocal(V4(text))) << text;
    // Begins with fd12, inside the unique local range fc00::/7; the change to 2001 below makes it
    // a global address.
    BYTE six[16] = {0xFD, 0x12};
    EXPECT_TRUE(local.IsLocal(NetAddress::V6(six)));
    six[0] = 0x20;
    six[1] = 0x01;
    EXPECT_FALSE(local.IsLocal(NetAddress::V6(six)));
}

} // namespace
