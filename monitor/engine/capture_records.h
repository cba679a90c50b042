// Walking a receive buffer of capture records: each a header (captured length at offset 8, 32 bits; header
// length at offset 16, 16 bits) followed by the frame, the next record starting at header length plus
// captured length, aligned up to a multiple of 4.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace capture_records {

constexpr DWORD kCapturedLengthOffset = 8;
constexpr DWORD kHeaderLengthOffset = 16;
// A header too short to hold its own fields says nothing true about where the next record starts.
constexpr DWORD kSmallestHeader = kHeaderLengthOffset + 2;
constexpr BYTE kIpv4WithoutOptions = 0x45;

// The first byte of an IP header the capture hands on: IPv4 without options, and IPv6 when asked for.
inline bool IsTaken(BYTE first, bool ipv6) {
    return first == kIpv4WithoutOptions || (ipv6 && (first >> 4) == 6);
}

// Calls take(ipHeader, capturedBytesFromIt) for every frame that carries 0x45 where its IP header would be,
// `linkHeaderLength` bytes into the frame, and with `ipv6` also for every frame with version 6 there. Nothing
// past `received` bytes is read: a record that claims more than the buffer holds is cut at its end, a frame
// too short to reach its IP header is skipped, and a record whose header cannot be trusted ends the walk.
// Returns the number of frames handed over. A take that also accepts a third argument is given the record's
// start, for its time stamp.
template <typename Take>
DWORD Walk(const BYTE* buffer, DWORD received, DWORD linkHeaderLength, bool ipv6, Take&& take) {
    DWORD handed = 0;
    std::uint64_t at = 0;
    while (at < received) {
        if (received - at < kSmallestHeader)
            break;
        const BYTE* record = buffer + at;
        DWORD captured;
        WORD headerLength;
        std::memcpy(&captured, record + kCapturedLengthOffset, 4);
        std::memcpy(&headerLength, record + kHeaderLengthOffset, 2);
        if (headerLength < kSmallestHeader)
            break;
        std::uint64_t frame = at + headerLength;
        std::uint64_t present = frame < received ? received - frame : 0;
        std::uint64_t bytes = captured < present ? captured : present;
        if (bytes > linkHeaderLength && IsTaken(buffer[frame + linkHeaderLength], ipv6)) {
            if constexpr (std::is_invocable_v<Take&, const BYTE*, DWORD, const BYTE*>)
                take(buffer + frame + linkHeaderLength, static_cast<DWORD>(bytes - linkHeaderLength), record);
            else
                take(buffer + frame + linkHeaderLength, static_cast<DWORD>(bytes - linkHeaderLength));
            ++handed;
        }
        at += (static_cast<std::uint64_t>(headerLength) + captured + 3) & ~std::uint64_t{3};
    }
    return handed;
}

template <typename Take> DWORD Walk(const BYTE* buffer, DWORD received, DWORD linkHeaderLength, Take&& take) {
    return Walk(buffer, received, linkHeaderLength, false, static_cast<Take&&>(take));
}

} // namespace capture_records
