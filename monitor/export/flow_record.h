// What the traffic table tells a flow exporter: one record per flow each time its counts go out, and the
// narrow interface it tells them through. Nothing here knows a wire format.
#pragma once

#include <cstdint>

// Why a flow's record went out (the values of IPFIX flowEndReason).
enum class FlowEndReason : std::uint8_t {
    Idle = 1,      // no packet for the idle time
    Active = 2,    // a long flow's periodic record
    EndOfFlow = 3, // the flow's own end was seen
    ForcedEnd = 4, // the capture stopped, the replay ended, or the flow's rows were dropped
};

struct FlowRecord {
    std::uint8_t family = 4;      // 4 or 6
    std::uint8_t source[16] = {}; // network byte order; IPv4 in the first 4 bytes
    std::uint8_t destination[16] = {};
    std::uint16_t sourcePort = 0; // host byte order
    std::uint16_t destinationPort = 0;
    std::uint8_t protocol = 0;
    std::uint64_t octets = 0;  // IP total lengths since the flow's previous record
    std::uint64_t packets = 0; // packets since the flow's previous record
    std::uint64_t startMs = 0; // Unix time in milliseconds of the first and last of those packets
    std::uint64_t endMs = 0;
    FlowEndReason reason = FlowEndReason::Idle;
};

// Where the traffic table sends its flows. Called on the thread that owns the table.
class FlowSink {
public:
    virtual ~FlowSink() = default;
    virtual void Export(const FlowRecord& record) = 0;
    // Records held back to fill a message go out now.
    virtual void Flush() = 0;
};
