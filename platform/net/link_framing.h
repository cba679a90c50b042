// The link framing of the packet driver: how a frame of any link layer it reads (Linux cooked capture, raw
// IP, BSD loopback, VLAN-tagged Ethernet) becomes a capture record whose network header starts 14 bytes
// into the frame, behind a plain Ethernet header.
//
// Threads: none of its own; pure functions of their arguments, called on the thread that receives.
#pragma once

#include "platform/net/packet32.h"

#include <pcap/dlt.h>

#include <cstdint>

#ifndef DLT_LINUX_SLL2
#define DLT_LINUX_SLL2 276
#endif

namespace platform::net {

constexpr std::uint32_t kEthernetHeader = 14;
constexpr UINT kRecordHeaderLength = sizeof(bpf_hdr);

// One frame as the capture library hands it over.
struct Frame {
    std::int32_t sec = 0, usec = 0;
    std::uint32_t caplen = 0, len = 0;
    const std::uint8_t* data = nullptr;
};

enum class Append { Added, NoRoom };

// Writes one frame as a record at `used` bytes into the buffer. A frame that does not fit is left for the
// next receive, unless the buffer is empty: then it is cut to fit, so that no frame can stall the capture.
Append AppendRecord(int dlt, const Frame& frame, std::uint8_t* buffer, UINT length, UINT* used);

} // namespace platform::net
