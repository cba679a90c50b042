// IPv6 in the traffic table, the record walker and the log: extension headers walked to the transport
// header, later fragments, jumbo payloads, and every packet cut at every length (under AddressSanitizer a
// read past the captured bytes fails the run).
#include "monitor/engine/capture_records.h"
#include "tests/monitor/engine/engine_fixture.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

constexpr char kA[] = "2001:db8::1";
constexpr char kB[] = "2001:db8:0:0:1:0:0:1"; // RFC 5952 text: 2001:db8::1:0:0:1
constexpr char kBText[] = "2001:db8::1:0:0:1";

// A hop-by-hop header holding a jumbo payload option of `length` bytes.
Bytes JumboHop(std::uint8_t next, std::uint32_t length) {
    Bytes e = Ext(next, 8);
    e[2] = 0xC2;
    e[3] = 4;
    e[4] = static_cast<std::uint8_t>(length >> 24);
    e[5] = static_cast<std::uint8_t>(length >> 16);
    e[6] = static_cast<std::uint8_t>(length >> 8);
    e[7] = static_cast<std::uint8_t>(length);
    return e;
}

// An authentication header whose length field says `field`, whatever its size.
Bytes AhClaiming(std::uint8_t next, std::uint8_t field) {
    Bytes e = Ah(next, 12);
    e[1] = field;
    return e;
}

struct Case {
    const char* name;
    Bytes packet;
    std::size_t transport; // bytes up to the transport header: a cut before it is not taken
    bool taken;
    std::vector<std::string> cells; // the row's eight cells when taken
    DWORD payload;                  // what the byte counter gains
};

std::vector<Case> Cases() {
    Bytes tcp = Ports(1025, 80, 30), udp = Ports(5353, 53, 28);
    Bytes laterData = {0xAB, 0xCD, 0x01, 0x02, 9, 9, 9, 9, 9, 9, 9, 9};
    return {
        {"tcp", Ip6(6, kA, kB, tcp), 40, true, {kA, "1025", kBText, "80", "TCP", "70", "", ""}, 10},
        {"hop-by-hop",
         Ip6(0, kA, kB, Concat({Ext(17), udp})),
         48,
         true,
         {kA, "5353", kBText, "53", "UDP", "76", "", ""},
         20},
        {"routing",
         Ip6(43, kA, kB, Concat({Ext(6, 24), tcp})),
         64,
         true,
         {kA, "1025", kBText, "80", "TCP", "94", "", ""},
         10},
        {"destination options",
         Ip6(60, kA, kB, Concat({Ext(17, 16), udp})),
         56,
         true,
         {kA, "5353", kBText, "53", "UDP", "84", "", ""},
         20},
        {"first fragment",
         Ip6(44, kA, kB, Concat({Frag(17, 0, true), udp})),
         48,
         true,
         {kA, "5353", kBText, "53", "UDP", "76", "", ""},
         20},
        // A later fragment: its first bytes are data, read as ports as for an IPv4 fragment.
        {"later fragment",
         Ip6(44, kA, kB, Concat({Frag(17, 185, false), laterData})),
         48,
         true,
         {kA, "43981", kBText, "258", "UDP", "60", "", ""},
         4},
        {"authentication header",
         Ip6(51, kA, kB, Concat({Ah(6, 24), tcp})),
         64,
         true,
         {kA, "1025", kBText, "80", "TCP", "94", "", ""},
         10},
        {"chain",
         Ip6(0, kA, kB, Concat({Ext(43), Ext(44, 16), Frag(60, 0, true), Ext(51), Ah(6), tcp})),
         96,
         true,
         {kA, "1025", kBText, "80", "TCP", "126", "", ""},
         10},
        {"icmpv6",
         Ip6(58, "fe80::1", "ff02::1", Ports(0x8000, 7, 8)),
         40,
         true,
         {"fe80::1", "32768", "ff02::1", "7", "unknown (58)", "48", "", ""},
         48},
        {"esp ends the walk",
         Ip6(50, kA, kB, Ports(1, 2, 16)),
         40,
         true,
         {kA, "1", kBText, "2", "SIPP-ESP", "56", "", ""},
         56},
        {"no next header",
         Ip6(59, kA, kB, {}),
         40,
         true,
         {kA, "0", kBText, "0", "unknown (59)", "40", "", ""},
         40},
        // A jumbogram: payload length 0, the length in the hop-by-hop option, counted as on the wire.
        {"jumbo payload",
         Ip6(0, kA, kB, Concat({JumboHop(6, 70000), tcp}), 0),
         48,
         true,
         {kA, "1025", kBText, "80", "TCP", "70040", "", ""},
         70040 - 68},
        {"payload length 0 without a jumbo option", Ip6(6, kA, kB, tcp, 0), 40, false, {}, 0},
        {"bare acknowledgement", Ip6(6, kA, kB, Ports(1, 2, 20)), 40, false, {}, 0},
        {"headers longer than the payload", Ip6(0, kA, kB, Concat({Ext(6, 64), tcp}), 40), 104, false, {}, 0},
        // An authentication header whose length reaches past the capture.
        {"authentication header past the end",
         Ip6(51, kA, kB, Concat({AhClaiming(6, 0xFF), tcp})),
         52,
         false,
         {},
         0},
    };
}

class Ipv6Test : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        table_.ipv6 = true;
    }
    // Takes exactly `size` bytes of the packet, copied so that a read past them is caught.
    void TakeCut(const Bytes& packet, std::size_t size) {
        std::unique_ptr<BYTE[]> exact(new BYTE[size ? size : 1]);
        std::memcpy(exact.get(), packet.data(), size);
        table_.ProcessPacket(exact.get(), static_cast<DWORD>(size));
    }
};

TEST_F(Ipv6Test, ExtensionHeadersFragmentsAndJumboPayloads) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        table_.ClearRows();
        table_.packetCounter = 0;
        table_.byteCounter = 0;
        TakeCut(c.packet, c.packet.size());
        if (!c.taken) {
            EXPECT_EQ(Rows(), 0);
            EXPECT_EQ(table_.packetCounter.load(), 0u);
            continue;
        }
        ASSERT_EQ(Rows(), 1);
        EXPECT_EQ(RowTexts(0), c.cells);
        EXPECT_EQ(table_.byteCounter.load(), c.payload);
        const TrafficRow* row = ItemData(0);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->sourceAddress.family, NetAddress::kIpv6);
        // The second packet of the flow finds the same row.
        TakeCut(c.packet, c.packet.size());
        EXPECT_EQ(Rows(), 1);
    }
}

TEST_F(Ipv6Test, EveryCutIsBoundedAndTakenOnlyWithItsHeadersWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        for (std::size_t size = 0; size <= c.packet.size(); ++size) {
            DWORD before = table_.packetCounter.load();
            TakeCut(c.packet, size);
            bool taken = table_.packetCounter.load() != before;
            bool whole = size >= c.transport && size >= 40;
            EXPECT_EQ(taken, c.taken && whole) << "cut at " << size;
        }
    }
    EXPECT_EQ(static_cast<std::size_t>(Rows()), table_.RowCount());
}

TEST_F(Ipv6Test, SwitchedOffTheWalkSkipsIpv6AndTheTableIsAsBefore) {
    Bytes v4 = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 48);
    Bytes v6 = Ip6(17, kA, kB, Ports(1, 2, 20));
    Bytes buffer = Concat({Record(Frame(v4)), Record(Frame(v6)), Record(Frame(v4))});
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        table_.ClearRows();
        table_.ipv6 = on;
        DWORD handed = capture_records::Walk(
            buffer.data(), static_cast<DWORD>(buffer.size()), 14, table_.ipv6.load(),
            [&](const BYTE* ip, DWORD captured) { table_.ProcessPacket(ip, captured); });
        EXPECT_EQ(handed, on ? 3u : 2u);
        EXPECT_EQ(Rows(), on ? 2 : 1);
    }
}

TEST_F(Ipv6Test, LogHeaderCarriesBracketedAddresses) {
    std::string path = dir_.File("v6.log");
    table_.log.SetPath(path.c_str());
    table_.log.SetLocalTimeSource([](SYSTEMTIME* t) { *t = SYSTEMTIME{2006, 3, 5, 3, 14, 5, 9, 7}; });
    table_.log.logging = 1;
    table_.log.logType = 5; // hex dump of the payload: what follows the UDP header
    table_.log.OpenLog("w+");
    Take(Ip6(0, kA, kB, Concat({Ext(17), Ports(5353, 53, 24)})));
    Take(Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 29));
    table_.log.CloseLog();
    EXPECT_EQ(test_support::ReadFile(path),
              "\r\n[14:05:09.007 - 03.03.2006]\r\nProto: UDP len: 72 [2001:db8::1]:5353 -> "
              "[2001:db8::1:0:0:1]:53 \r\n\r\n"
              "00000000 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77 77\r\n"
              "\r\n[14:05:09.007 - 03.03.2006]\r\nProto: UDP len: 29 192.168.0.2:1025 -> 10.0.0.1:53 \r\n\r\n"
              "00000000 1c \r\n");
}

TEST_F(Ipv6Test, BothFamiliesOfTheSameBytesAreTwoRows) {
    // ::a00:1 holds the bytes of 10.0.0.1 in its last four; the family keeps the flows apart.
    Take(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 48));
    Take(Ip6(17, "::a00:1", "::a00:2", Ports(1, 2, 20)));
    Take(Ip6(17, "a00:1::", "a00:2::", Ports(1, 2, 20)));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 0), "::10.0.0.1"); // as inet_ntop writes it
    EXPECT_EQ(Cell(2, 0), "a00:1::");
}

} // namespace
