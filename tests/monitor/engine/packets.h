// IPv4 packets and capture records for the engine's tests.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

using Bytes = std::vector<std::uint8_t>;

// A 20-byte IPv4 header without options, ports at bytes 20..23, then filler bytes 0, 1, 2, ... up to the
// total length (which is also the size of the result unless `size` says otherwise).
inline Bytes Ip(std::uint8_t protocol, const char* source, std::uint16_t sourcePort, const char* destination,
                std::uint16_t destinationPort, std::uint16_t totalLength, int size = -1) {
    Bytes p(size < 0 ? totalLength : static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<std::uint8_t>(i);
    auto put = [&](std::size_t at, std::uint8_t v) {
        if (at < p.size())
            p[at] = v;
    };
    put(0, 0x45);
    put(1, 0);
    put(2, static_cast<std::uint8_t>(totalLength >> 8));
    put(3, static_cast<std::uint8_t>(totalLength));
    put(8, 64);
    put(9, protocol);
    in_addr a{}, b{};
    inet_pton(AF_INET, source, &a);
    inet_pton(AF_INET, destination, &b);
    for (int i = 0; i < 4; ++i) {
        put(12 + i, reinterpret_cast<const std::uint8_t*>(&a.s_addr)[i]);
        put(16 + i, reinterpret_cast<const std::uint8_t*>(&b.s_addr)[i]);
    }
    put(20, static_cast<std::uint8_t>(sourcePort >> 8));
    put(21, static_cast<std::uint8_t>(sourcePort));
    put(22, static_cast<std::uint8_t>(destinationPort >> 8));
    put(23, static_cast<std::uint8_t>(destinationPort));
    return p;
}

// One capture record: a header of `headerLength` bytes (captured length at 8, header length at 16) and the
// frame, padded to a multiple of 4. `claimed` overrides the captured length written into the header.
inline Bytes Record(const Bytes& frame, std::uint16_t headerLength = 20, std::int64_t claimed = -1) {
    Bytes r(headerLength, 0);
    std::uint32_t caplen =
        claimed < 0 ? static_cast<std::uint32_t>(frame.size()) : static_cast<std::uint32_t>(claimed);
    std::uint32_t datalen = static_cast<std::uint32_t>(frame.size());
    if (r.size() >= 18) {
        std::memcpy(&r[8], &caplen, 4);
        std::memcpy(&r[12], &datalen, 4);
        std::memcpy(&r[16], &headerLength, 2);
    }
    for (std::uint8_t b : frame)
        r.push_back(b);
    while (r.size() % 4)
        r.push_back(0xEE);
    return r;
}

// An Ethernet frame (14-byte header, type IPv4) around a packet; `link` bytes of link header in general.
inline Bytes Frame(const Bytes& packet, std::size_t link = 14) {
    Bytes f(link, 0xAA);
    if (link >= 14) {
        f[12] = 0x08;
        f[13] = 0x00;
    }
    for (std::uint8_t b : packet)
        f.push_back(b);
    return f;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        for (std::uint8_t b : p) // GCC 12 warns falsely about a range insert here
            all.push_back(b);
    return all;
}

// An IPv6 packet: the fixed 40-byte header (next header `next`, payload length that of `payload` unless
// `payloadLength` says otherwise) and the payload (extension headers, then the transport header).
inline Bytes Ip6(std::uint8_t next, const char* source, const char* destination, const Bytes& payload,
                 int payloadLength = -1) {
    Bytes p(40, 0);
    p[0] = 0x60;
    std::size_t length = payloadLength < 0 ? payload.size() : static_cast<std::size_t>(payloadLength);
    p[4] = static_cast<std::uint8_t>(length >> 8);
    p[5] = static_cast<std::uint8_t>(length);
    p[6] = next;
    p[7] = 64;
    inet_pton(AF_INET6, source, &p[8]);
    inet_pton(AF_INET6, destination, &p[24]);
    for (std::uint8_t b : payload)
        p.push_back(b);
    return p;
}

// An extension header of the options form (hop-by-hop, routing, destination options): `length` bytes, a
// multiple of 8, of Pad1 options after the next header and length fields.
inline Bytes Ext(std::uint8_t next, std::size_t length = 8) {
    Bytes e(length, 0);
    e[0] = next;
    e[1] = static_cast<std::uint8_t>(length / 8 - 1);
    return e;
}

// A fragment header: the offset in 8-byte units.
inline Bytes Frag(std::uint8_t next, std::uint16_t offset, bool more) {
    Bytes e(8, 0);
    e[0] = next;
    std::uint16_t field = static_cast<std::uint16_t>(offset << 3 | (more ? 1 : 0));
    e[2] = static_cast<std::uint8_t>(field >> 8);
    e[3] = static_cast<std::uint8_t>(field);
    e[7] = 0x2A; // identification
    return e;
}

// An authentication header of `length` bytes (a multiple of 4, at least 12).
inline Bytes Ah(std::uint8_t next, std::size_t length = 16) {
    Bytes e(length, 0x11);
    e[0] = next;
    e[1] = static_cast<std::uint8_t>(length / 4 - 2);
    return e;
}

// A transport header's start: the two ports, then filler up to `size` bytes.
inline Bytes Ports(std::uint16_t sourcePort, std::uint16_t destinationPort, std::size_t size) {
    Bytes t(size, 0x77);
    t[0] = static_cast<std::uint8_t>(sourcePort >> 8);
    t[1] = static_cast<std::uint8_t>(sourcePort);
    t[2] = static_cast<std::uint8_t>(destinationPort >> 8);
    t[3] = static_cast<std::uint8_t>(destinationPort);
    return t;
}

} // namespace test_support
