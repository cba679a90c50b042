/*
 * Runs capture_records::Walk over hand-built capture buffers and checks where it finds IPv4
 * headers and how many bytes it hands over for each. The local Walk helper turns one run into a
 * list of Taken values, which the tests compare with offsets worked out by hand. The first test
 * varies the buffer's contents and the link header length; the second keeps one buffer of two
 * records and varies the received count.
 */
#include "monitor/engine/capture_records.h"

#include "tests/monitor/engine/packets.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

struct Taken {
    std::size_t offset; // of the IP header in the buffer
    DWORD captured;
    bool operator==(const Taken&) const = default;
};

// The default for received is cut down to the buffer's size by std::min, so leaving it out walks
// the whole buffer.
std::vector<Taken> Walk(const Bytes& buffer, DWORD link = 14, std::size_t received = SIZE_MAX) {
    // A copy of exactly the received bytes, so that reading past them is caught under AddressSanitizer.
    std::size_t n = std::min(received, buffer.size());
    std::unique_ptr<BYTE[]> exact(new BYTE[n ? n : 1]);
    if (n)
        std::memcpy(exact.get(), buffer.data(), n);
    std::vector<Taken> taken;
    DWORD handed =
        capture_records::Walk(exact.get(), static_cast<DWORD>(n), link, [&](const BYTE* ip, DWORD c) {
            taken.push_back({static_cast<std::size_t>(ip - exact.get()), c});
        });
    // The returned count must match the number of callbacks made.
    EXPECT_EQ(handed, taken.size());
    return taken;
}

TEST(CaptureRecords, Walk) {
    Bytes udp = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 48); // frame of 62 bytes behind Ethernet
    Bytes withOptions = udp, ipv6 = udp;
    // 0x46 means version 4 with a header of 6 words, 24 bytes, where 0x45 has 5 words; 0x60 means
    // version 6.
    withOptions[0] = 0x46;
    ipv6[0] = 0x60;
    Bytes frame = Frame(udp);
    Bytes shortHeader = Record(frame);
    shortHeader[16] = 12;
    struct Case {
        const char* what;
        Bytes buffer;
        DWORD link;
        std::vector<Taken> expected;
    };
    // A record header of 20 and a link header of 14 put the IP header at 34. 20 + 62 = 82 is
    // rounded up to a multiple of 4, so the next record starts at 84 and its IP header is at 118.
    // A frame of 14 bytes ends at 34, rounded up to 36, which puts the next IP header at 70.
    const Case cases[] = {
        {"header 20 + 62 bytes: the next record 84 bytes on",
         Concat({Record(Frame(udp)), Record(Frame(udp))}),
         14,
         {{34, 48}, {84 + 34, 48}}},
        {"token ring: the IP header 22 bytes into the frame", Record(Frame(udp, 22)), 22, {{42, 48}}},
        {"Ethernet header length with a token-ring frame finds no 0x45", Record(Frame(udp, 22)), 14, {}},
        {"IPv4 with options and IPv6 skipped",
         Concat({Record(Frame(withOptions)), Record(Frame(ipv6)), Record(Frame(udp))}),
         14,
         {{84 + 84 + 34, 48}}},
        {"a longer record header", Record(Frame(udp), 24), 14, {{38, 48}}},
        {"a frame of exactly the link header and one byte",
         Record(Bytes(frame.begin(), frame.begin() + 15)),
         14,
         {{34, 1}}},
        {"a frame of only the link header is skipped",
         Concat({Record(Bytes(frame.begin(), frame.begin() + 14)), Record(Frame(udp))}),
         14,
         {{20 + 16 + 34, 48}}},
        {"a record claiming more than the buffer holds is cut at its end",
         Record(Frame(udp), 20, 1000),
         14,
         {{34, 48 + 2}}}, // the two bytes of padding are all that follows
        {"a header length too short to hold the header ends the walk",
         Concat({shortHeader, Record(Frame(udp))}),
         14,
         {}},
        {"a header cut short at the end of the buffer",
         Concat({Record(Frame(udp)), Bytes(17, 0)}),
         14,
         {{34, 48}}},
        {"an empty buffer", {}, 14, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Walk(c.buffer, c.link), c.expected) << c.what;
}

TEST(CaptureRecords, ReceivedCountBoundsTheWalk) {
    Bytes udp = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 48);
    Bytes two = Concat({Record(Frame(udp)), Record(Frame(udp))});
    EXPECT_EQ(Walk(two, 14, 84).size(), 1u);
    // Of the second record 40 bytes arrived; the two headers take 34 of them, leaving 6 bytes of
    // IP.
    EXPECT_EQ(Walk(two, 14, 84 + 40), (std::vector<Taken>{{34, 48}, {84 + 34, 40 - 20 - 14}}));
    EXPECT_EQ(Walk(two, 14, 84 + 34).size(), 1u); // the second frame ends before its IP header
    EXPECT_EQ(Walk(two, 14, 84 + 17).size(), 1u);
}

} // namespace
