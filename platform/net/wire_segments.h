// Packets as they crossed the wire, out of one packet that the kernel merged on receive or has yet to split
// on send (receive and segmentation offload). Plain types only (see rtnetlink.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::net {

// Segmentation types, as the packet socket's virtio-net header gives them.
constexpr std::uint8_t kGsoNone = 0;
constexpr std::uint8_t kGsoTcp4 = 1;
constexpr std::uint8_t kGsoTcp6 = 4;
constexpr std::uint8_t kGsoUdpL4 = 5;
constexpr std::uint8_t kGsoEcn = 0x80;

// What the kernel tells of one packet; offsets count from its IP header.
struct OffloadInfo {
    bool needsChecksum = false; // the checksum at checksumStart + checksumOffset holds only a partial sum
    std::uint16_t checksumStart = 0;
    std::uint16_t checksumOffset = 0;
    std::uint8_t gsoType = kGsoNone;
    std::uint16_t gsoSize = 0; // payload bytes of each wire packet
};

// Walks one IPv4 or IPv6 packet as the wire packets it stands for, each with its own IP header (IPv4: total
// length, identification, checksum; IPv6: payload length) and TCP or UDP header (sequence number or length,
// flags, checksum), in order.
// A packet that stands for no more than itself comes out once, its checksum completed where the kernel left
// that to the card. The packet's bytes must stay put while it is walked.
class WireSegments {
public:
    void Reset(const std::uint8_t* packet, std::size_t size, const OffloadInfo& info);

    std::size_t Count() const { return count_; }
    bool Done() const { return next_ >= count_; }
    void Advance() { ++next_; }
    // The next wire packet's whole length.
    std::size_t NextSize() const;
    // Writes the first min(capacity, NextSize()) bytes of the next wire packet to out; returns NextSize().
    std::size_t CopyNext(std::uint8_t* out, std::size_t capacity) const;

private:
    std::size_t CopyWhole(std::uint8_t* out, std::size_t capacity) const;
    std::size_t CopySegment(std::uint8_t* out, std::size_t capacity) const;

    const std::uint8_t* packet_ = nullptr;
    std::size_t size_ = 0;
    OffloadInfo info_;
    bool segmented_ = false;
    bool ipv6_ = false;
    std::uint8_t protocol_ = 0;
    std::size_t ipHeader_ = 0, headers_ = 0; // IP header; IP and TCP/UDP headers
    std::size_t count_ = 0, next_ = 0;
};

// The Internet checksum's running sum over bytes, as 16-bit words in memory order; fold it with FoldChecksum.
std::uint64_t ChecksumAdd(std::uint64_t sum, const std::uint8_t* bytes, std::size_t size);
// The complement of the folded sum, to be stored as it lies in memory.
std::uint16_t FoldChecksum(std::uint64_t sum);

} // namespace platform::net
