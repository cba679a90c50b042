/*
 * Turns one offloaded packet into the packets of the wire, leaving the source bytes unchanged.
 * Reset checks the headers and picks a mode: whole, where the packet comes out once, or segmented,
 * where the payload is cut every gsoSize bytes. CopyNext builds the packet at next_ afresh on each
 * call and only Advance moves on, so a copy can be repeated before stepping.
 */
#include "platform/net/wire_segments.h"

#include "platform/kernel/big_endian.h"

#include <algorithm>
#include <cstring>

namespace platform::net {
namespace {

constexpr std::uint8_t kTcp = 6, kUdp = 17;
constexpr std::uint8_t kTcpFin = 0x01, kTcpPush = 0x08, kTcpCwr = 0x80;
// The longest IPv4 and TCP headers, 15 words of 4 bytes each; Reset enforces the limit because
// CopySegment builds headers in an array of this size.
constexpr std::size_t kMaxHeaders = 60 + 60;

using platform::LoadBe16;
using platform::LoadBe32;
using platform::StoreBe16;
using platform::StoreBe32;

// The checksum as it lies in memory, 0 sent as all ones as the stack does.
void StoreChecksum(std::uint8_t* at, std::uint64_t sum) {
    std::uint16_t folded = FoldChecksum(sum);
    // Zero and all ones are equal in ones' complement arithmetic, but a zero UDP checksum means
    // that none was computed.
    if (folded == 0)
        folded = 0xFFFF;
    std::memcpy(at, &folded, 2);
}

} // namespace

// 32-bit words will do because the fold adds their halves together anyway. In a chained sum only
// the last piece may have an odd size, or later bytes would land in the wrong half of a word.
std::uint64_t ChecksumAdd(std::uint64_t sum, const std::uint8_t* bytes, std::size_t size) {
    // Four bytes at a time into 64 bits: no carry is lost before the fold for any packet size.
    while (size >= 16) {
        std::uint32_t w[4];
        std::memcpy(w, bytes, 16);
        sum += static_cast<std::uint64_t>(w[0]) + w[1] + w[2] + w[3];
        bytes += 16;
        size -= 16;
    }
    while (size >= 4) {
        std::uint32_t w;
        std::memcpy(&w, bytes, 4);
        sum += w;
        bytes += 4;
        size -= 4;
    }
    if (size >= 2) {
        std::uint16_t w;
        std::memcpy(&w, bytes, 2);
        sum += w;
        bytes += 2;
        size -= 2;
    }
    if (size) {
        std::uint8_t last[2] = {bytes[0], 0};
        std::uint16_t w;
        std::memcpy(&w, last, 2);
        sum += w;
    }
    return sum;
}

std::uint16_t FoldChecksum(std::uint64_t sum) {
    // A fold can itself carry, hence the repeats: 0x1FFFE becomes 0xFFFF, whose complement is 0.
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

void WireSegments::Reset(const std::uint8_t* packet, std::size_t size, const OffloadInfo& info) {
    packet_ = packet;
    size_ = size;
    info_ = info;
    // Each early return below leaves this whole-packet state, so headers that fail a check still
    // yield the packet once.
    segmented_ = false;
    ipv6_ = false;
    count_ = 1;
    next_ = 0;
    const std::uint8_t type = info.gsoType & static_cast<std::uint8_t>(~kGsoEcn);
    if ((type != kGsoTcp4 && type != kGsoTcp6 && type != kGsoUdpL4) || info.gsoSize == 0 || size < 20)
        return;
    const unsigned version = packet[0] >> 4;
    if (version == 4 && type != kGsoTcp6) {
        ipHeader_ = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
        protocol_ = packet[9];
        if (ipHeader_ < 20)
            return;
    } else if (version == 6 && type != kGsoTcp4 && size >= 40) {
        // Merged packets with extension headers are rare; they come out whole.
        ipHeader_ = 40;
        protocol_ = packet[6];
    } else {
        return;
    }
    ipv6_ = version == 6;
    if ((type != kGsoUdpL4 && protocol_ != kTcp) || (type == kGsoUdpL4 && protocol_ != kUdp))
        return;
    std::size_t l4Header = 8;
    if (protocol_ == kTcp) {
        if (ipHeader_ + 20 > size)
            return;
        // The upper four bits count 4-byte words: 0x80 gives 8, a 32-byte header.
        l4Header = static_cast<std::size_t>(packet[ipHeader_ + 12] >> 4) * 4;
        if (l4Header < 20)
            return;
    }
    headers_ = ipHeader_ + l4Header;
    if (headers_ > size || headers_ > kMaxHeaders)
        return;
    segmented_ = true;
    const std::size_t payload = size - headers_;
    // Rounded up: 3000 payload bytes at gsoSize 1448 give 3 packets, of 1448, 1448 and 104 bytes;
    // a packet without payload still counts as 1.
    count_ = std::max<std::size_t>(1, (payload + info.gsoSize - 1) / info.gsoSize);
}

std::size_t WireSegments::NextSize() const {
    if (!segmented_)
        return size_;
    // Meant for use while Done() is false; past the last packet the unsigned subtraction below can
    // wrap.
    const std::size_t offset = next_ * info_.gsoSize;
    return headers_ + std::min<std::size_t>(info_.gsoSize, size_ - headers_ - offset);
}

std::size_t WireSegments::CopyNext(std::uint8_t* out, std::size_t capacity) const {
    return segmented_ ? CopySegment(out, capacity) : CopyWhole(out, capacity);
}

std::size_t WireSegments::CopyWhole(std::uint8_t* out, std::size_t capacity) const {
    std::memcpy(out, packet_, std::min(capacity, size_));
    const std::size_t start = info_.checksumStart, field = start + info_.checksumOffset;
    // Summed over the source, not out, so a short buffer that still holds the field gets the full
    // packet's checksum.
    if (info_.needsChecksum && start < size_ && field + 2 <= size_ && field + 2 <= capacity) {
        // What the card would do: the sum from the start on, over the partial sum already in the field.
        StoreChecksum(out + field, ChecksumAdd(0, packet_ + start, size_ - start));
    }
    return size_;
}

std::size_t WireSegments::CopySegment(std::uint8_t* out, std::size_t capacity) const {
    const std::size_t offset = headers_ + next_ * info_.gsoSize;
    const std::size_t payload = std::min<std::size_t>(info_.gsoSize, size_ - offset);
    const std::size_t total = headers_ + payload;
    const bool last = next_ + 1 == count_;

    // Headers are patched in a copy, so the next segment starts from the original values and a
    // small capacity cannot cut the checksum's input.
    std::uint8_t h[kMaxHeaders];
    std::memcpy(h, packet_, headers_);
    if (ipv6_) {
        StoreBe16(h + 4, static_cast<std::uint32_t>(total - ipHeader_));
    } else {
        StoreBe16(h + 2, static_cast<std::uint32_t>(total));
        StoreBe16(h + 4, LoadBe16(packet_ + 4) + static_cast<std::uint32_t>(next_));
        h[10] = h[11] = 0;
        std::uint16_t ip = FoldChecksum(ChecksumAdd(0, h, ipHeader_));
        std::memcpy(h + 10, &ip, 2);
    }
    std::uint8_t* l4 = h + ipHeader_;
    std::size_t checksumAt;
    if (protocol_ == kTcp) {
        // The sequence number counts payload bytes: from 1000 with gsoSize 1448, the third segment
        // (next_ 2) carries 3896.
        StoreBe32(l4 + 4,
                  LoadBe32(packet_ + ipHeader_ + 4) + static_cast<std::uint32_t>(next_ * info_.gsoSize));
        // CWR belongs to the first segment alone, FIN and PSH to the last: the stream ends only
        // after its final byte.
        if (next_ > 0)
            l4[13] &= static_cast<std::uint8_t>(~kTcpCwr);
        if (!last)
            l4[13] &= static_cast<std::uint8_t>(~(kTcpFin | kTcpPush));
        checksumAt = 16;
    } else {
        StoreBe16(l4 + 4, static_cast<std::uint32_t>(total - ipHeader_));
        checksumAt = 6;
    }
    // The field is part of the range summed below, so it must be zero first.
    l4[checksumAt] = l4[checksumAt + 1] = 0;
    const std::uint32_t l4Length = static_cast<std::uint32_t>(total - ipHeader_);
    std::uint64_t sum;
    if (ipv6_) {
        // The IPv6 pseudo-header: both addresses, a 32-bit length, three zero bytes and the
        // protocol.
        std::uint8_t pseudo[40] = {};
        std::memcpy(pseudo, h + 8, 32);
        StoreBe32(pseudo + 32, l4Length);
        pseudo[39] = protocol_;
        sum = ChecksumAdd(0, pseudo, sizeof pseudo);
    } else {
        std::uint8_t pseudo[12];
        std::memcpy(pseudo, h + 12, 8);
        pseudo[8] = 0;
        pseudo[9] = protocol_;
        StoreBe16(pseudo + 10, l4Length);
        sum = ChecksumAdd(0, pseudo, sizeof pseudo);
    }
    sum = ChecksumAdd(sum, l4, headers_ - ipHeader_);
    sum = ChecksumAdd(sum, packet_ + offset, payload); // headers_ is even, so the words line up
    StoreChecksum(l4 + checksumAt, sum);

    std::memcpy(out, h, std::min(capacity, headers_));
    if (capacity > headers_)
        std::memcpy(out + headers_, packet_ + offset, std::min(capacity - headers_, payload));
    return total;
}

} // namespace platform::net
