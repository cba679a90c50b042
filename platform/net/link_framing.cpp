// Frames of every link layer the driver reads, made into capture records behind a plain Ethernet header.
#include "platform/net/link_framing.h"

#include "platform/kernel/big_endian.h"

#include <algorithm>
#include <cstring>

namespace platform::net {
namespace {

using platform::LoadBe16;
using platform::LoadBe32;
using platform::StoreBe16;

// How a frame of the adapter's link layer becomes an Ethernet frame: the header to put in front (when
// `synthetic`) and how many bytes of the original link header to drop.
struct Framing {
    bool synthetic = false;
    std::uint8_t ethernet[kEthernetHeader] = {};
    std::uint32_t skip = 0;
};

void SetEtherType(Framing& f, std::uint16_t type) {
    f.synthetic = true;
    StoreBe16(f.ethernet + 12, type);
}

std::uint16_t EtherTypeOfIpVersion(const std::uint8_t* data, std::uint32_t caplen) {
    if (caplen == 0)
        return 0;
    switch (data[0] >> 4) {
    case 4:
        return 0x0800;
    case 6:
        return 0x86DD;
    default:
        return 0;
    }
}

std::uint16_t EtherTypeOfFamily(std::uint32_t family) {
    switch (family) {
    case 2: // AF_INET everywhere
        return 0x0800;
    case 10: // AF_INET6 on Linux
    case 24: // on OpenBSD and NetBSD
    case 28: // on FreeBSD
    case 30: // on macOS
        return 0x86DD;
    default:
        return 0;
    }
}

Framing FramingOf(int dlt, const Frame& frame) {
    Framing f;
    const std::uint8_t* p = frame.data;
    const std::uint32_t n = frame.caplen;
    switch (dlt) {
    case DLT_EN10MB: {
        // VLAN tags (802.1Q, 802.1ad, stacked) sit between the addresses and the type.
        std::uint32_t at = 12;
        while (at + 6 <= n && (LoadBe16(p + at) == 0x8100 || LoadBe16(p + at) == 0x88A8))
            at += 4;
        if (at > 12 && at + 2 <= n) {
            std::memcpy(f.ethernet, p, 12);
            SetEtherType(f, LoadBe16(p + at));
            f.skip = at + 2;
        }
        break;
    }
    case DLT_LINUX_SLL:
        // packet type, address type, address length, 8 address bytes, protocol
        if (n >= 16) {
            if (LoadBe16(p + 4) == 6)
                std::memcpy(f.ethernet + 6, p + 6, 6);
            SetEtherType(f, LoadBe16(p + 14));
        } else {
            SetEtherType(f, 0);
        }
        f.skip = 16;
        break;
    case DLT_LINUX_SLL2:
        // protocol, reserved, interface index, address type, packet type, address length, 8 address bytes
        if (n >= 20) {
            if (p[11] == 6)
                std::memcpy(f.ethernet + 6, p + 12, 6);
            SetEtherType(f, LoadBe16(p));
        } else {
            SetEtherType(f, 0);
        }
        f.skip = 20;
        break;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        SetEtherType(f, EtherTypeOfIpVersion(p, n));
        break;
    case DLT_NULL:
    case DLT_LOOP: {
        // The family is in the capturing host's byte order for DLT_NULL and in network order for DLT_LOOP.
        std::uint16_t type = 0;
        if (n >= 4) {
            std::uint32_t big = LoadBe32(p);
            std::uint32_t little = __builtin_bswap32(big);
            type = EtherTypeOfFamily(big);
            if (!type && dlt == DLT_NULL)
                type = EtherTypeOfFamily(little);
        }
        SetEtherType(f, type);
        f.skip = 4;
        break;
    }
    default: // Ethernet and token ring go as they are
        break;
    }
    return f;
}

} // namespace

Append AppendRecord(int dlt, const Frame& frame, std::uint8_t* buffer, UINT length, UINT* used) {
    Framing f = FramingOf(dlt, frame);
    std::uint32_t skip = std::min(f.skip, frame.caplen);
    std::uint32_t body = frame.caplen - skip;
    std::uint32_t prefix = f.synthetic ? kEthernetHeader : 0;
    std::uint64_t caplen = std::uint64_t{prefix} + body;
    std::uint64_t datalen = frame.len >= f.skip ? std::uint64_t{prefix} + (frame.len - f.skip) : prefix;
    datalen = std::max(datalen, caplen);

    UINT at = *used;
    if (at + kRecordHeaderLength > length)
        return Append::NoRoom;
    UINT room = length - at - kRecordHeaderLength;
    if (caplen > room) {
        if (at != 0)
            return Append::NoRoom;
        caplen = room;
    }
    bpf_hdr header{};
    header.bh_tstamp.tv_sec = frame.sec;
    header.bh_tstamp.tv_usec = frame.usec;
    header.bh_caplen = static_cast<UINT>(caplen);
    header.bh_datalen = static_cast<UINT>(std::min<std::uint64_t>(datalen, 0xFFFFFFFFu));
    header.bh_hdrlen = static_cast<USHORT>(kRecordHeaderLength);
    std::memcpy(buffer + at, &header, sizeof header);
    std::uint8_t* out = buffer + at + kRecordHeaderLength;
    std::uint32_t fromPrefix = static_cast<std::uint32_t>(std::min<std::uint64_t>(prefix, caplen));
    std::memcpy(out, f.ethernet, fromPrefix);
    if (caplen > fromPrefix)
        std::memcpy(out + fromPrefix, frame.data + skip, static_cast<std::size_t>(caplen - fromPrefix));
    UINT end = at + kRecordHeaderLength + static_cast<UINT>(caplen);
    UINT next = std::min(Packet_WORDALIGN(end), length);
    std::memset(buffer + end, 0, next - end);
    *used = next;
    return Append::Added;
}

} // namespace platform::net
