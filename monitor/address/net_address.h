// An IPv4 or IPv6 address as the monitor keeps it: the family and 16 bytes in network order (an IPv4
// address in the first four, the rest zero), so that one key, one row and one exporter record serve both.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct NetAddress {
    static constexpr BYTE kIpv4 = 4;
    static constexpr BYTE kIpv6 = 6;
    // The longest text: an IPv6 address with an IPv4 tail, and its terminator.
    static constexpr std::size_t kTextSize = 46;

    BYTE family = kIpv4;
    BYTE bytes[16] = {};

    static NetAddress V4(DWORD networkOrder) {
        NetAddress a;
        std::memcpy(a.bytes, &networkOrder, 4);
        return a;
    }
    static NetAddress V6(const BYTE* sixteen) {
        NetAddress a;
        a.family = kIpv6;
        std::memcpy(a.bytes, sixteen, 16);
        return a;
    }

    bool IsV4() const { return family == kIpv4; }
    // The IPv4 address in network byte order (0 for an IPv6 one).
    DWORD V4Address() const {
        DWORD v = 0;
        if (IsV4())
            std::memcpy(&v, bytes, 4);
        return v;
    }

    // Dotted text for IPv4, RFC 5952 text for IPv6 (what inet_ntop gives), into kTextSize characters.
    char* Format(char* out) const;

    bool operator==(const NetAddress&) const = default;
};

struct NetAddressHash {
    std::size_t operator()(const NetAddress& a) const {
        std::uint64_t lo, hi;
        std::memcpy(&lo, a.bytes, 8);
        std::memcpy(&hi, a.bytes + 8, 8);
        std::uint64_t x = (lo ^ (hi * 0x9E3779B97F4A7C15ull) ^ a.family) * 0xBF58476D1CE4E5B9ull;
        x ^= x >> 31;
        x *= 0x94D049BB133111EBull;
        return static_cast<std::size_t>(x ^ (x >> 29));
    }
};
