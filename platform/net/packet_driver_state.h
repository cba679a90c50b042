// An open adapter of the packet driver, private to this folder: its capture handle and settings, the
// frame left over from the last receive, the pace of a replay and what the host asks about.
//
// Threads: the capture thread opens, sets and receives; the host's thread may read endOfCapture and, under
// faultLock, the fault while the capture thread receives. Nothing else is shared.
#pragma once

#include "platform/net/link_framing.h"

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::net {

constexpr int kDefaultBufferBytes = 1 << 20;
constexpr int kDefaultTimeoutMs = 1000;
// The kernel hands a block of the capture ring over when it is full or after this long: a trickle of
// packets reaches the reader within it, not a whole read time-out later, so that the program behind a
// connection of 100 ms is looked up while it lives. Every hand-over of a quiet link wakes the reader: at
// 10 ms a capture whose filter took 1 % of a busy link cost 0.44x the CPU of taking all of it, at 50 ms
// 0.15x. A busy link fills its blocks sooner.
constexpr int kHandOverMs = 50;

using Clock = std::chrono::steady_clock;

struct Driver {
    std::string device; // live interface; empty for a file
    std::string path;   // the file of a replay
    pcap_t* pcap = nullptr;
    int linkType = DLT_EN10MB;
    bool promiscuous = false;
    int bufferBytes = kDefaultBufferBytes;
    int timeoutMs = kDefaultTimeoutMs;
    std::string filter;            // the expression in force; empty for none
    bool realtime = false;         // a replay hands each record over when its capture time comes
    bool paced = false;            // the first record set the pace
    Clock::time_point paceStart{}; // when it was handed over
    std::int64_t firstUs = 0;      // its capture time

    std::unique_ptr<char[]> readBuffer; // the replayed file's stdio buffer, freed after pcap_close
    std::vector<std::uint8_t> carry;    // a frame that did not fit into the last receive
    Frame carryFrame;
    bool hasCarry = false;
    bool exhausted = false;                // the file has no more records
    std::uint64_t framesRead = 0;          // records read from the file
    std::uint64_t handedOver = 0;          // records handed over by receives
    pcap_stat earlier{};                   // the counts of the handles a new activation replaced
    std::atomic<bool> endOfCapture{false}; // read by the host while the capture thread receives
    std::mutex faultLock;                  // the host may ask while the capture thread receives
    std::string fault;                     // why the file broke off; empty when it has not

    bool live() const { return path.empty(); }
};

// Fills the buffer with the capture records a receive hands over: a live adapter's within its read time-out,
// a replay's as its pace allows. *used is the bytes written, *records how many; false with the last error
// set when the adapter failed.
BOOLEAN ReceiveInto(Driver& d, std::uint8_t* buffer, UINT length, UINT* used, UINT* records);

} // namespace platform::net
