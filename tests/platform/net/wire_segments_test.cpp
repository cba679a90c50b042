// Merged packets taken apart into the packets they stand for on the wire.
#include "platform/net/wire_segments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using platform::net::OffloadInfo;
using platform::net::WireSegments;
using Bytes = std::vector<std::uint8_t>;

// Network order, high byte first. There is no bounds check, so at + 1 must lie inside b.
std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
std::uint32_t Get32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(Get16(b, at)) << 16 | Get16(b, at + 2);
}
// Keeps only the low 16 bits of v.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// The standard's byte-by-byte sum, folded but not complemented.
std::uint32_t Sum(const Bytes& b, std::size_t from, std::size_t to, std::uint32_t sum = 0) {
    // An odd last byte counts as the high half of a word padded with zero: 01 02 03 sums to 0x0102
    // + 0x0300 = 0x0402.
    for (std::size_t i = from; i < to; i += 2)
        sum += static_cast<std::uint32_t>(b[i] << 8 | (i + 1 < to ? b[i + 1] : 0));
    // One fold may carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}
// Adds up the addresses, protocol and transport length, unfolded, as a starting value for Sum. The
// length comes from the buffer's size, not from the header, so b must hold exactly one packet.
std::uint32_t Pseudo(const Bytes& b, std::size_t ip) {
    return Get16(b, 12) + Get16(b, 14) + Get16(b, 16) + Get16(b, 18) + b[9] +
           static_cast<std::uint32_t>(b.size() - ip);
}
// With the stored checksum included, an intact header sums to 0xFFFF. The low nibble of the first
// byte counts 4-byte words, so 0x45 means 20 bytes.
bool IpChecks(const Bytes& b) {
    return Sum(b, 0, (b[0] & 0x0F) * 4u) == 0xFFFF;
}
bool TransportChecks(const Bytes& b) {
    const std::size_t ip = (b[0] & 0x0F) * 4u;
    return Sum(b, ip, b.size(), Pseudo(b, ip)) == 0xFFFF;
}

// An IPv4 packet from 198.18.0.2 to 198.18.0.1: a TCP header with 12 bytes of options, or a UDP header,
// then payload bytes 0, 1, 2, ... (mod 251).
Bytes Packet(std::uint8_t protocol, std::size_t payload, std::uint8_t tcpFlags = 0x10,
             std::uint32_t seq = 0) {
    const std::size_t l4 = protocol == 6 ? 32 : 8;
    // The vector starts zeroed, so the IP and transport checksums stay 0 until something fills
    // them in.
    Bytes b(20 + l4 + payload);
    b[0] = 0x45;
    // The field has 16 bits, so a larger size is written as 0.
    Put16(b, 2, static_cast<std::uint32_t>(b.size() > 0xFFFF ? 0 : b.size()));
    Put16(b, 4, 0xFFFE); // the identifications wrap within the packet
    b[6] = 0x40;         // DF
    b[8] = 64;
    b[9] = protocol;
    const std::uint8_t addresses[] = {198, 18, 0, 2, 198, 18, 0, 1};
    std::memcpy(&b[12], addresses, 8);
    Put16(b, 20, 40000);
    Put16(b, 22, 5001);
    if (protocol == 6) {
        Put16(b, 24, seq >> 16);
        Put16(b, 26, seq & 0xFFFF);
        b[32] = 0x80; // 32-byte header
        b[33] = tcpFlags;
        Put16(b, 34, 501);
    } else {
        Put16(b, 24, static_cast<std::uint32_t>(8 + payload));
    }
    // The pattern does not line up with the segment sizes, so neighbouring segments start on
    // different bytes: 1448 % 251 is 193.
    for (std::size_t i = 0; i < payload; ++i)
        b[20 + l4 + i] = static_cast<std::uint8_t>(i % 251);
    return b;
}

// The partial sum the kernel leaves when a card is to finish the checksum.
void LeavePartialChecksum(Bytes& b, std::size_t field) {
    b[field] = b[field + 1] = 0;
    // The empty range adds nothing, so Sum merely folds the pseudo-header's total to 16 bits. It
    // is stored without complementing. The 20 assumes an IPv4 header without options.
    Put16(b, field, Sum(Bytes(), 0, 0, Pseudo(b, 20)));
}

// Collects each packet in order. CopyNext does not move on by itself, so Advance must follow it or
// the loop would hand out the same segment forever.
std::vector<Bytes> Walk(const Bytes& packet, const OffloadInfo& info) {
    WireSegments segments;
    segments.Reset(packet.data(), packet.size(), info);
    std::vector<Bytes> out;
    for (; !segments.Done(); segments.Advance()) {
        Bytes b(segments.NextSize());
        EXPECT_EQ(segments.CopyNext(b.data(), b.size()), b.size());
        out.push_back(std::move(b));
    }
    return out;
}

TEST(WireSegments, AMergedTcpPacketComesAsTheSegmentsOfItsSize) {
    struct Case {
        std::size_t payload;
        std::uint16_t mss;
        std::uint8_t type;
        std::vector<std::size_t> sizes; // payload of each segment
    };
    // 5000 leaves 5000 - 3 * 1448 = 656 for the last segment, while 2896 is exactly two segments
    // and must not yield an empty third. The ECN bit must not alter the split.
    const Case cases[] = {
        {5000, 1448, platform::net::kGsoTcp4, {1448, 1448, 1448, 656}},
        {2896, 1448, platform::net::kGsoTcp4, {1448, 1448}},
        {1000, 1448, platform::net::kGsoTcp4, {1000}},
        {3001, 1000, platform::net::kGsoTcp4 | platform::net::kGsoEcn, {1000, 1000, 1000, 1}},
        {65160, 1448, platform::net::kGsoTcp4, std::vector<std::size_t>(45, 1448)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const std::uint32_t seq = 0xFFFFF000u; // sequence numbers wrap within the packet
        Bytes merged = Packet(6, c.payload, 0x80 | 0x10 | 0x08 | 0x01, seq); // CWR ACK PSH FIN
        // Byte 36 is the TCP checksum, the same place that checksumStart 20 plus checksumOffset 16
        // names below.
        LeavePartialChecksum(merged, 36);
        OffloadInfo info;
        info.gsoType = c.type;
        info.gsoSize = c.mss;
        info.needsChecksum = true;
        info.checksumStart = 20;
        info.checksumOffset = 16;
        auto segments = Walk(merged, info);
        ASSERT_EQ(segments.size(), c.sizes.size());
        Bytes stream;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Bytes& s = segments[i];
            const bool first = i == 0, last = i + 1 == segments.size();
            ASSERT_EQ(s.size(), 52 + c.sizes[i]);
            EXPECT_EQ(Get16(s, 2), s.size());
            // The identification goes up by one per segment and wraps at 16 bits: 0xFFFE, 0xFFFF,
            // 0, 1.
            EXPECT_EQ(Get16(s, 4), static_cast<std::uint16_t>(0xFFFE + i));
            EXPECT_TRUE(IpChecks(s)) << i;
            EXPECT_TRUE(TransportChecks(s)) << i;
            // The stream holds the payload of the segments before this one, so its size is this
            // segment's sequence offset.
            EXPECT_EQ(Get32(s, 24), seq + static_cast<std::uint32_t>(stream.size()));
            // CWR belongs to the first segment alone, PSH and FIN to the last, and ACK to all. A
            // packet that yields a single segment keeps all four, 0x99.
            EXPECT_EQ(s[33], (first ? 0x80 : 0) | 0x10 | (last ? 0x09 : 0)) << i;
            // Starts at 38 to step over the checksum at 36, which differs from the merged
            // packet's.
            EXPECT_TRUE(std::equal(s.begin() + 38, s.begin() + 52, merged.begin() + 38)) << "options kept";
            stream.insert(stream.end(), s.begin() + 52, s.end());
        }
        // The payloads joined must equal the original, so no byte is lost, repeated or out of
        // order.
        EXPECT_EQ(stream, Bytes(merged.begin() + 52, merged.end()));
    }
}

TEST(WireSegments, AMergedUdpPacketComesAsDatagramsWithTheirOwnLength) {
    Bytes merged = Packet(17, 3000);
    // needsChecksum is not set here and the packet's checksum is 0, yet every datagram must leave
    // with a valid one, because splitting changes the length it covers.
    OffloadInfo info;
    info.gsoType = platform::net::kGsoUdpL4;
    info.gsoSize = 1200;
    auto segments = Walk(merged, info);
    ASSERT_EQ(segments.size(), 3u);
    const std::size_t sizes[] = {1200, 1200, 600};
    for (std::size_t i = 0; i < 3; ++i) {
        const Bytes& s = segments[i];
        ASSERT_EQ(s.size(), 28 + sizes[i]);
        EXPECT_EQ(Get16(s, 2), s.size());
        EXPECT_EQ(Get16(s, 24), 8 + sizes[i]);
        EXPECT_TRUE(IpChecks(s));
        EXPECT_NE(Get16(s, 26), 0); // a checksum, not "none"
        EXPECT_TRUE(TransportChecks(s));
        // Datagram i starts at payload offset i * 1200, so the first bytes are 0, 196 and 141.
        EXPECT_EQ(s[28], static_cast<std::uint8_t>(i * 1200 % 251));
    }
}

TEST(WireSegments, APacketOfItsOwnComesOnceWithItsChecksumCompleted) {
    Bytes tcp = Packet(6, 333);
    LeavePartialChecksum(tcp, 36);
    Bytes udp = Packet(17, 40);
    LeavePartialChecksum(udp, 26);
    struct Case {
        Bytes packet;
        std::uint16_t field;
    };
    for (const auto& c : {Case{tcp, 16}, Case{udp, 6}}) {
        OffloadInfo info;
        info.needsChecksum = true;
        info.checksumStart = 20;
        info.checksumOffset = c.field;
        auto segments = Walk(c.packet, info);
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_TRUE(TransportChecks(segments[0]));
        Bytes rest = segments[0];
        // Puts the partial sum back into the two bytes that were allowed to change, so the
        // comparison covers everything else, including the IP checksum still at 0.
        rest[20 + c.field] = c.packet[20 + c.field];
        rest[21 + c.field] = c.packet[21 + c.field];
        EXPECT_EQ(rest, c.packet) << "nothing else changed";
    }
    // Without the flag the bytes are handed out as they are.
    Bytes plain = Packet(17, 10);
    EXPECT_EQ(Walk(plain, OffloadInfo{}), std::vector<Bytes>{plain});
}

TEST(WireSegments, WhatCannotBeTakenApartComesWholeAndNothingIsReadOutside) {
    OffloadInfo tcp;
    tcp.gsoType = platform::net::kGsoTcp4;
    tcp.gsoSize = 100;
    // Each variant differs from tcp in a single field, so a row fails for one reason only.
    OffloadInfo udp = tcp;
    udp.gsoType = platform::net::kGsoUdpL4;
    OffloadInfo none = tcp;
    none.gsoSize = 0;
    OffloadInfo unknown = tcp;
    unknown.gsoType = 3; // fragments: never reported by the kernel here
    Bytes longHeader = Packet(6, 500);
    longHeader[32] = 0xF0; // a 60-byte TCP header: 52 bytes fit in the 72 captured
    longHeader.resize(72);
    Bytes shortIp = Packet(6, 500);
    // A length nibble of 4 claims a 16-byte header.
    shortIp[0] = 0x44;
    struct Case {
        const char* what;
        Bytes packet;
        OffloadInfo info;
    };
    // Every row must come back as one packet, byte for byte, with its zero checksums left alone.
    const Case cases[] = {
        {"UDP said to be TCP", Packet(17, 500), tcp},
        {"TCP said to be UDP", Packet(6, 500), udp},
        {"no segment size", Packet(6, 500), none},
        {"an unknown kind", Packet(6, 500), unknown},
        {"headers longer than the packet", longHeader, tcp},
        {"an IP header under 20 bytes", shortIp, tcp},
        {"too short for an IP header", Bytes(12, 0x45), tcp},
    };
    for (const auto& c : cases) {
        auto segments = Walk(c.packet, c.info);
        ASSERT_EQ(segments.size(), 1u) << c.what;
        EXPECT_EQ(segments[0], c.packet) << c.what;
    }
}

TEST(WireSegments, ASmallBufferGetsTheSegmentsStart) {
    Bytes merged = Packet(6, 3000, 0x10, 1);
    OffloadInfo info;
    info.gsoType = platform::net::kGsoTcp4;
    info.gsoSize = 1448;
    const auto whole = Walk(merged, info);
    WireSegments segments;
    segments.Reset(merged.data(), merged.size(), info);
    // 10 ends inside the IP header, 52 right after the TCP options and 100 within the payload. The
    // return value stays the full 1500 bytes whatever was copied, and without Advance each call
    // starts the same segment again.
    for (std::size_t capacity : {10, 52, 100}) {
        Bytes out(capacity, 0xAA);
        EXPECT_EQ(segments.CopyNext(out.data(), capacity), whole[0].size());
        EXPECT_EQ(out, Bytes(whole[0].begin(), whole[0].begin() + static_cast<long>(capacity)));
    }
}

// The IPv4 packet above as IPv6 from fd00::2 to fd00::1: the same transport header and payload behind a
// 40-byte fixed header.
Bytes Packet6(std::uint8_t protocol, std::size_t payload, std::uint8_t tcpFlags = 0x10,
              std::uint32_t seq = 0) {
    const Bytes v4 = Packet(protocol, payload, tcpFlags, seq);
    Bytes b(40);
    b[0] = 0x60;
    // Unlike IPv4's total length, this field leaves out the fixed header.
    Put16(b, 4, static_cast<std::uint32_t>(v4.size() - 20));
    b[6] = protocol;
    b[7] = 64;
    b[8] = b[24] = 0xFD;
    b[23] = 2;
    b[39] = 1;
    b.insert(b.end(), v4.begin() + 20, v4.end());
    return b;
}
bool TransportChecks6(const Bytes& b) {
    // Bytes 8 to 39 are the two addresses. Taking b[6] as the protocol and 40 as the transport's
    // start holds only without extension headers.
    std::uint32_t pseudo = Sum(b, 8, 40) + b[6] + static_cast<std::uint32_t>(b.size() - 40);
    return Sum(b, 40, b.size(), pseudo) == 0xFFFF;
}

TEST(WireSegments, AMergedIpv6PacketComesAsTheSegmentsOfItsSize) {
    struct Case {
        std::uint8_t protocol, type;
        std::size_t headers; // IP and transport
    };
    // 72 is 40 + 32 for TCP with options, 48 is 40 + 8 for UDP.
    const Case cases[] = {{6, platform::net::kGsoTcp6, 72}, {17, platform::net::kGsoUdpL4, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.protocol});
        const std::uint32_t seq = 0xFFFFF000u;
        Bytes merged = Packet6(c.protocol, 4000, 0x10 | 0x08, seq);
        OffloadInfo info;
        info.gsoType = c.type;
        info.gsoSize = 1428;
        auto segments = Walk(merged, info);
        const std::size_t sizes[] = {1428, 1428, 1144};
        ASSERT_EQ(segments.size(), 3u);
        Bytes stream;
        for (std::size_t i = 0; i < 3; ++i) {
            const Bytes& s = segments[i];
            ASSERT_EQ(s.size(), c.headers + sizes[i]);
            EXPECT_EQ(Get16(s, 4), s.size() - 40) << "the payload length";
            // Compares from byte 6, since the payload length at 4 changes with each segment.
            EXPECT_TRUE(std::equal(s.begin() + 6, s.begin() + 40, merged.begin() + 6)) << "addresses kept";
            EXPECT_TRUE(TransportChecks6(s)) << i;
            // Byte 44 is offset 4 of the transport header, which holds the sequence number in TCP
            // and the length in UDP.
            if (c.protocol == 6) {
                EXPECT_EQ(Get32(s, 44), seq + static_cast<std::uint32_t>(stream.size()));
                EXPECT_EQ(s[53], 0x10 | (i == 2 ? 0x08 : 0)) << "push on the last alone";
            } else {
                EXPECT_EQ(Get16(s, 44), 8 + sizes[i]);
            }
            stream.insert(stream.end(), s.begin() + static_cast<long>(c.headers), s.end());
        }
        EXPECT_EQ(stream, Bytes(merged.begin() + static_cast<long>(c.headers), merged.end()));
    }
    // The segmentation type must fit the version.
    OffloadInfo tcp4;
    tcp4.gsoType = platform::net::kGsoTcp4;
    tcp4.gsoSize = 1000;
    OffloadInfo tcp6 = tcp4;
    tcp6.gsoType = platform::net::kGsoTcp6;
    Bytes hopByHop = Packet6(6, 3000);
    hopByHop[6] = 0; // an extension header first: comes whole
    for (const auto& [packet, info] :
         {std::pair{Packet6(6, 3000), tcp4}, std::pair{Packet(6, 3000), tcp6}, std::pair{hopByHop, tcp6}}) {
        // A mismatch must not be split by guesswork: the packet comes once and unchanged.
        EXPECT_EQ(Walk(packet, info), std::vector<Bytes>{packet});
    }
}

} // namespace
