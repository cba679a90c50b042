// A packet driver module of the test's own, installed as "packet" in the module table: it serves buffers
// the test queues, and its opens fail as the adapter name asks ("no-such", "invalid-handle", "no-packet",
// "no-type"); "token-ring" reports link type 1. An empty queue answers like a read time-out, shortened. The
// replay fault and the drops it reports are the ones the test sets.
#pragma once

#include "platform/net/packet32.h"
#include "tests/monitor/engine/packets.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

namespace test_support {

class FakeDriver {
public:
    FakeDriver();  // installs the module
    ~FakeDriver(); // removes it

    void Queue(Bytes buffer);
    // Receives that handed over a queued buffer.
    int Delivered() const { return delivered_.load(); }
    int OpenAdapters() const { return openAdapters_.load(); }
    int OpenPackets() const { return openPackets_.load(); }
    bool QueueEmpty();

    static FakeDriver* current;

    std::mutex lock;
    std::deque<Bytes> buffers;
    std::atomic<int> delivered_{0};
    std::atomic<int> openAdapters_{0};
    std::atomic<int> openPackets_{0};
    std::atomic<int> receives{0};
    std::string fault;          // set before a start
    std::atomic<UINT> drops{0}; // the kernel's drops its stats report
};

} // namespace test_support
