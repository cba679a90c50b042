#include "monitor/engine/traffic_list.h"

#include "tests/monitor/engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <random>

using namespace test_support;

namespace {

using Cells = std::vector<std::string>;

class TrafficListTest : public EngineFixture {};

TEST_F(TrafficListTest, WhatIsCountedLoggedAndTabled) {
    struct Case {
        const char* what;
        Bytes packet;
        bool filterTcp, filterUdp, filterIcmp;
        DWORD bytes;       // added to the byte counter
        const char* total; // the row's column 5, or null when no row
    };
    const Case cases[] = {
        {"bare TCP acknowledgement", Ip(6, "10.0.0.1", 1000, "10.0.0.2", 80, 40), false, false, false, 0,
         nullptr},
        {"TCP of 41 bytes", Ip(6, "10.0.0.1", 1000, "10.0.0.2", 80, 41), false, false, false, 1, "41"},
        {"ICMP of 84 bytes", Ip(1, "10.0.0.1", 0x0800, "10.0.0.2", 0x1234, 84), false, false, false, 84,
         "84"},
        {"UDP of 28 bytes", Ip(17, "10.0.0.1", 53, "10.0.0.2", 53, 28), false, false, false, 0, nullptr},
        {"IGMP of 29 bytes", Ip(2, "10.0.0.1", 0, "224.0.0.1", 0, 29), false, false, false, 1, "29"},
        {"IP in IP of 21 bytes", Ip(4, "10.0.0.1", 0, "10.0.0.2", 0, 21), false, false, false, 1, "21"},
        {"TCP filtered", Ip(6, "10.0.0.1", 1000, "10.0.0.2", 80, 500), true, false, false, 0, nullptr},
        {"UDP passes the TCP filter", Ip(17, "10.0.0.1", 5, "10.0.0.2", 6, 100), true, false, false, 72,
         "100"},
        {"UDP filtered", Ip(17, "10.0.0.1", 5, "10.0.0.2", 6, 100), false, true, false, 0, nullptr},
        {"ICMP filtered", Ip(1, "10.0.0.1", 0, "10.0.0.2", 0, 100), false, false, true, 0, nullptr},
        {"GRE passes every filter", Ip(47, "10.0.0.1", 0, "10.0.0.2", 0, 100), true, true, true, 100, "100"},
        {"header not captured whole", Ip(17, "10.0.0.1", 5, "10.0.0.2", 6, 100, 19), false, false, false, 0,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table_.ClearRows();
        table_.packetCounter = 0;
        table_.byteCounter = 0;
        SetWindowTextA(counter_, "");
        settings_.filtertcp = c.filterTcp;
        settings_.filterudp = c.filterUdp;
        settings_.filtericmp = c.filterIcmp;
        Take(c.packet);
        EXPECT_EQ(table_.byteCounter.load(), c.bytes);
        EXPECT_EQ(table_.packetCounter.load(), c.total ? 1u : 0u);
        if (!c.total) {
            EXPECT_EQ(Rows(), 0);
            EXPECT_EQ(Counter(), "");
            continue;
        }
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(Cell(0, 5), c.total);
        EXPECT_EQ(Counter(), "All packets: 1     Total bytes: " + std::to_string(c.bytes));
    }
}

TEST_F(TrafficListTest, NewRowCellsAndTheCounterText) {
    Take(Ip(1, "192.168.0.2", 0x0800, "10.0.0.1", 0x1234, 84));
    // ICMP has no ports: bytes 20 and 21, 22 and 23 show as numbers.
    EXPECT_EQ(RowTexts(0), (Cells{"192.168.0.2", "2048", "10.0.0.1", "4660", "ICMP", "84", "", ""}));

    table_.ClearRows();
    table_.packetCounter = 0;
    table_.byteCounter = 0;
    for (int payload : {100, 200, 300})
        Take(Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, static_cast<std::uint16_t>(28 + payload)));
    EXPECT_EQ(Counter(), "All packets: 3     Total bytes: 600");
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(RowTexts(0), (Cells{"192.168.0.2", "1025", "10.0.0.1", "53", "UDP", "684", "", ""}));

    const TrafficRow* row = ItemData(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->total, 684u);
    EXPECT_EQ(row->totalAtLastRefresh, 0u);
    EXPECT_EQ(row->protocol, 17);
    EXPECT_EQ(row->sourcePort, htons(1025));

    // The other direction is a row of its own; an unknown protocol shows its generic name.
    Take(Ip(17, "10.0.0.1", 53, "192.168.0.2", 1025, 60));
    Take(Ip(200, "10.0.0.1", 1, "10.0.0.3", 2, 60));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(RowTexts(1), (Cells{"10.0.0.1", "53", "192.168.0.2", "1025", "UDP", "60", "", ""}));
    EXPECT_EQ(Cell(2, 4), "unknown (200)");
}

// A buffer's packets write the counter once, at its end, and tell the list view once that Bytes cells
// changed (those are read from the rows, so a reader meanwhile sees them as they stand); what is left is what
// packet by packet would have left; the clock is read once for them.
TEST_F(TrafficListTest, ABuffersPacketsLeaveTheTextsPacketByPacketWould) {
    const Bytes packets[] = {
        Ip(17, "10.0.0.1", 1025, "10.0.0.2", 53, 128), Ip(6, "10.0.0.3", 80, "10.0.0.4", 40000, 540),
        Ip(17, "10.0.0.1", 1025, "10.0.0.2", 53, 228), Ip(17, "10.0.0.1", 1025, "10.0.0.2", 53, 60)};
    std::vector<Cells> rows[2];
    std::string counters[2];
    for (int buffered : {0, 1}) {
        table_.ClearRows();
        table_.packetCounter = 0;
        table_.byteCounter = 0;
        g_now = 100000;
        if (buffered)
            table_.BeginBuffer();
        for (const Bytes& p : packets) {
            Take(p);
            ++g_now; // a clock read for each packet would see it move
        }
        if (buffered) {
            EXPECT_EQ(Cell(0, 5), "416") << "the cell is the row's total as it stands";
            std::uint64_t version = platform::ListViewOf(list_)->Version();
            table_.EndBuffer();
            EXPECT_EQ(platform::ListViewOf(list_)->Version(), version + 1)
                << "one change for the buffer's Bytes cells";
            EXPECT_EQ(ItemData(0)->lastSeen, 100000u) << "one clock read for the buffer";
        }
        for (int r = 0; r < Rows(); ++r)
            rows[buffered].push_back(RowTexts(r));
        counters[buffered] = Counter();
    }
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(counters[1], counters[0]);
    EXPECT_EQ(rows[1][0][5], "416");
}

TEST_F(TrafficListTest, ServiceNamesWhenLookupsAreOn) {
    test_support::WriteFile(dir_.File("services"), "domain 53/udp\nhttp 80/tcp www\n");
    CServicesParser services(dir_.File("services").c_str());
    CTrafficList table(settings_, names_, services);
    table.SetTickSource(&TestClock);
    table.SetWindows(list_, counter_);
    Bytes dns = Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 60);
    Bytes web = Ip(6, "10.0.0.1", 80, "192.168.0.2", 40000, 60);
    table.ProcessPacket(dns.data(), static_cast<DWORD>(dns.size()));
    services.SetLookupEnabled(1);
    table.ProcessPacket(web.data(), static_cast<DWORD>(web.size()));
    EXPECT_EQ(Cell(0, 3), "53"); // lookups were off when the row was added
    EXPECT_EQ(Cell(1, 1), "http");
    EXPECT_EQ(Cell(1, 3), "40000");
    table.ClearRows();
}

TEST_F(TrafficListTest, RowRatesRunOnTheCaptureClockAndFallInASilence) {
    const Bytes a = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 1000);
    constexpr std::uint64_t kT0 = 1'700'000'000'000;
    // Off (the default), rows keep no rates.
    table_.SetPacketTime(kT0);
    Take(a);
    EXPECT_EQ(ItemData(0)->rates.Read(kT0 + 4000).peak, 0u);
    table_.ClearRows();

    table_.KeepRates(true);
    // Three seconds of the capture's clock in one buffer, taken in one tick of the host's.
    table_.BeginBuffer();
    for (std::uint64_t t = 0; t < 3000; t += 100) {
        table_.SetPacketTime(kT0 + t);
        Take(a);
    }
    table_.EndBuffer();
    EXPECT_EQ(table_.RateClock(), kT0 + 2900);
    EXPECT_EQ(ItemData(0)->rates.Read(table_.RateClock()).last2, 10000u);
    // No packet for 5 s of the host's clock: the capture's clock moves on with it and the rates fall.
    g_now += 5000;
    EXPECT_EQ(table_.RateClock(), kT0 + 7900);
    const FlowRates::Figures f = ItemData(0)->rates.Read(table_.RateClock());
    EXPECT_EQ(f.last2, 0u);
    EXPECT_EQ(f.last10, 30000u / 6);
    EXPECT_EQ(f.peak, 10000u);
    table_.KeepRates(false);
}

TEST_F(TrafficListTest, RefreshAgesRowsAndFillsDeltaAndRate) {
    settings_.idlemilliseconds = 10000;
    table_.captureStartTime = g_now.load();
    Bytes a = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 1000);
    Bytes b = Ip(17, "10.0.0.3", 3, "10.0.0.4", 4, 500);
    Take(a); // a: first seen at 100000
    Take(b);
    g_now += 999;
    Take(a); // a: 2000 bytes over 999 ms
    table_.refreshRequest = 1;
    table_.RefreshRows();
    EXPECT_EQ(table_.refreshRequest.load(), 0);
    EXPECT_EQ(RowTexts(0), (Cells{"10.0.0.1", "1", "10.0.0.2", "2", "UDP", "2000", "2000", ""}));
    EXPECT_EQ(Cell(1, 6), "500");
    EXPECT_EQ(Cell(1, 7), "");

    g_now += 2001;
    Take(a); // 3000 bytes over 3000 ms
    table_.RefreshRows();
    EXPECT_EQ(Cell(0, 5), "3000");
    EXPECT_EQ(Cell(0, 6), "1000");
    EXPECT_EQ(Cell(0, 7), "1000");
    EXPECT_EQ(Cell(1, 5), "500");
    EXPECT_EQ(Cell(1, 6), "0"); // nothing since the last refresh; the total stays
    EXPECT_EQ(Cell(1, 7), "");

    // b was last seen at 100000: idle exactly the idle time it stays, one millisecond more and it goes.
    g_now = 100000 + 10000;
    table_.RefreshRows();
    EXPECT_EQ(Rows(), 2);
    g_now = 100000 + 10001;
    table_.RefreshRows();
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "10.0.0.1");
    EXPECT_EQ(ItemData(0)->index, 0);

    // Overall: 2 * 972 + 472 + 972 payload bytes over 10 seconds.
    EXPECT_EQ(table_.overallRate.load(), (3 * 972u + 472u) / 10);
    EXPECT_EQ(table_.overallDelta.load(), 0u);
    EXPECT_EQ(table_.bytesAtLastRefresh.load(), 3 * 972u + 472u);

    // Idle time 0: every row whose last packet is older than the current millisecond goes.
    settings_.idlemilliseconds = 0;
    Take(b);
    table_.RefreshRows();
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "10.0.0.3");
    g_now += 1;
    table_.RefreshRows();
    EXPECT_EQ(Rows(), 0);
}

TEST_F(TrafficListTest, OverallRateBeforeTheFirstSecondAndAcrossTheClockWrap) {
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 1028));
    table_.captureStartTime = g_now.load();
    table_.RefreshRows();
    EXPECT_EQ(table_.overallRate.load(), 0u);
    EXPECT_EQ(table_.overallDelta.load(), 1000u);
    table_.captureStartTime = g_now.load() + 5; // the tick count wrapped since the start
    table_.RefreshRows();
    EXPECT_EQ(table_.overallRate.load(), 0u);
    EXPECT_EQ(table_.overallDelta.load(), 0u);
}

// The row found for a packet is the first one from the top with its flow, as a walk of the list view's
// items would find it, whatever rows were added and deleted before.
TEST_F(TrafficListTest, FindRowAgreesWithAWalkOfTheListView) {
    std::mt19937 random(12345);
    std::vector<Bytes> flows;
    for (int i = 0; i < 40; ++i) {
        std::string src = "10.0." + std::to_string(i % 5) + ".1";
        std::string dst = "10.1.0." + std::to_string(i / 5);
        flows.push_back(Ip(i % 3 == 0 ? 6 : 17, src.c_str(), static_cast<std::uint16_t>(1000 + i % 7),
                           dst.c_str(), 80, 200));
    }
    settings_.idlemilliseconds = 50;
    for (int step = 0; step < 3000; ++step) {
        int action = static_cast<int>(random() % 100);
        if (action < 85) {
            Take(flows[random() % flows.size()]);
        } else if (action < 95) {
            g_now += static_cast<DWORD>(random() % 40);
            table_.RefreshRows();
        } else if (action < 98) {
            table_.DeleteProtocolRows(random() % 2 ? 6 : 17);
        } else {
            table_.ClearRows();
        }
        if (step % 50 != 0)
            continue;
        ASSERT_EQ(static_cast<std::size_t>(Rows()), table_.RowCount());
        for (const Bytes& f : flows) {
            Take(Ip(0, "0.0.0.0", 0, "0.0.0.0", 0, 0)); // no-op: total length 0 is never taken
            IpPacket p{f.data(), static_cast<DWORD>(f.size())};
            int walked = -1;
            for (int row = 0; row < Rows() && walked < 0; ++row) {
                const TrafficRow* r = ItemData(row);
                if (r->sourceAddress == p.Source() && r->destinationAddress == p.Destination() &&
                    r->sourcePort == p.SourcePortRaw() && r->destinationPort == p.DestinationPortRaw() &&
                    r->protocol == p.Protocol())
                    walked = row;
            }
            // Taking the packet again makes it the current key; its row (if any) is the one updated.
            std::string before = walked >= 0 ? Cell(walked, 5) : "";
            Take(f);
            if (walked >= 0) {
                EXPECT_EQ(table_.FindRow(), walked);
                EXPECT_EQ(Cell(walked, 5), std::to_string(std::stoul(before) + 200));
            } else {
                EXPECT_EQ(table_.FindRow(), Rows() - 1); // added at the end
            }
        }
    }
}

TEST_F(TrafficListTest, DeleteProtocolRowsAndClearRows) {
    Take(Ip(6, "10.0.0.1", 1, "10.0.0.2", 2, 100));
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 100));
    Take(Ip(6, "10.0.0.3", 1, "10.0.0.2", 2, 100));
    Take(Ip(6, "10.0.0.4", 1, "10.0.0.2", 2, 100));
    Take(Ip(1, "10.0.0.5", 1, "10.0.0.2", 2, 100));
    table_.DeleteProtocolRows(6);
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Cell(0, 4), "UDP");
    EXPECT_EQ(Cell(1, 4), "ICMP");
    EXPECT_EQ(ItemData(1)->index, 1);
    table_.ClearRows();
    EXPECT_EQ(Rows(), 0);
    EXPECT_EQ(table_.RowCount(), 0u);
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 100)); // the same flow again is a new row
    EXPECT_EQ(Cell(0, 5), "100");
}

TEST_F(TrafficListTest, PacketsShorterThanTheyClaim) {
    // 24 bytes captured of 1500: counted as 1500, ports read; 22 captured: the missing port byte reads 0.
    Take(Ip(17, "10.0.0.1", 0x1234, "10.0.0.2", 0x5678, 1500, 24));
    Take(Ip(17, "10.0.0.3", 0x1234, "10.0.0.2", 0x5678, 1500, 22));
    Take(Ip(17, "10.0.0.4", 0x1234, "10.0.0.2", 0x5678, 1500, 20));
    EXPECT_EQ(table_.byteCounter.load(), 3 * 1472u);
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(RowTexts(0), (Cells{"10.0.0.1", "4660", "10.0.0.2", "22136", "UDP", "1500", "", ""}));
    EXPECT_EQ(Cell(1, 1), "4660");
    EXPECT_EQ(Cell(1, 3), "0");
    EXPECT_EQ(Cell(2, 1), "0");
}

TEST_F(TrafficListTest, WithoutAListViewPacketsAreCountedButNotTabled) {
    table_.SetWindows(0, counter_);
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 128));
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 128));
    EXPECT_EQ(table_.packetCounter.load(), 2u);
    EXPECT_EQ(table_.RowCount(), 0u);
    EXPECT_EQ(Counter(), "All packets: 2     Total bytes: 200");
    table_.SetWindows(list_, counter_);
}

TEST(TrafficListHeaderLength, ByProtocol) {
    const std::pair<BYTE, DWORD> cases[] = {{2, 28}, {17, 28}, {4, 20}, {6, 40},
                                            {1, 0},  {0, 0},   {47, 0}, {255, 0}};
    for (auto [protocol, length] : cases)
        EXPECT_EQ(CTrafficList::HeaderLength(protocol), length) << int(protocol);
}

} // namespace
