// The packet driver's receive: frames from the capture library, or from a replayed file at its pace, into
// the caller's buffer as capture records, with the one that did not fit kept for the next receive. Runs on
// the thread that receives (the monitor's capture thread).
#include "platform/net/packet_driver_state.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace platform::net {
namespace {

// A receive at the end of a replay waits this long (or the read time-out, if shorter), so that a capture
// loop does not spin while its host notices the end.
constexpr int kEndOfFileWaitMs = 50;

struct Fill {
    Driver* driver;
    std::uint8_t* buffer;
    UINT length;
    UINT used = 0;
    UINT records = 0;
    bool full = false;
};

void Keep(Driver& d, const Frame& frame) {
    d.carry.assign(frame.data, frame.data + frame.caplen);
    d.carryFrame = frame;
    d.carryFrame.data = nullptr;
    d.hasCarry = true;
}

bool Take(Fill& fill, const Frame& frame) {
    if (AppendRecord(fill.driver->linkType, frame, fill.buffer, fill.length, &fill.used) == Append::Added) {
        ++fill.records;
        return true;
    }
    Keep(*fill.driver, frame);
    fill.full = true;
    return false;
}

Frame FrameOf(const pcap_pkthdr* header, const u_char* data) {
    Frame f;
    f.sec = static_cast<std::int32_t>(header->ts.tv_sec);
    f.usec = static_cast<std::int32_t>(header->ts.tv_usec);
    f.caplen = header->caplen;
    f.len = header->len;
    f.data = data;
    return f;
}

void OnLivePacket(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    auto* fill = reinterpret_cast<Fill*>(user);
    if (fill->full)
        return;
    if (!Take(*fill, FrameOf(header, data)))
        pcap_breakloop(fill->driver->pcap);
}

bool TakeCarry(Fill& fill) {
    Driver& d = *fill.driver;
    if (!d.hasCarry)
        return true;
    Frame f = d.carryFrame;
    f.data = d.carry.data();
    if (AppendRecord(d.linkType, f, fill.buffer, fill.length, &fill.used) != Append::Added) {
        fill.full = true;
        return false;
    }
    d.hasCarry = false;
    ++fill.records;
    return true;
}

// When a paced replay hands the record over: as long after the first as it was captured after it.
// The first record's time sets the pace: it is due at once (the caller asks before it reads the clock).
Clock::time_point DueOf(Driver& d, const Frame& f) {
    const std::int64_t us = std::int64_t{f.sec} * 1000000 + f.usec;
    if (!d.paced) {
        d.paced = true;
        d.paceStart = Clock::now();
        d.firstUs = us;
    }
    return d.paceStart + std::chrono::microseconds(std::max<std::int64_t>(us - d.firstUs, 0));
}

BOOLEAN ReceiveFile(Driver& d, Fill& fill) {
    if (d.realtime && d.hasCarry) {
        const auto due = DueOf(d, d.carryFrame);
        const auto now = Clock::now();
        if (due > now) {
            // Nothing is due yet: wait for it within the read time-out, as a live receive would.
            const auto limit = now + std::chrono::milliseconds(d.timeoutMs > 0 ? d.timeoutMs : 0);
            std::this_thread::sleep_until(std::min(due, limit));
            if (due > Clock::now())
                return TRUE;
        }
    }
    if (TakeCarry(fill)) {
        while (!d.exhausted) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            int r = pcap_next_ex(d.pcap, &header, &data);
            if (r == 1) {
                ++d.framesRead;
                const Frame frame = FrameOf(header, data);
                bool early = false;
                if (d.realtime) {
                    const auto due = DueOf(d, frame); // before the clock is read: the first is due at once
                    early = due > Clock::now();
                }
                if (early) {
                    Keep(d, frame); // the next receive hands it over when its time comes
                    break;
                }
                if (!Take(fill, frame))
                    break;
            } else {
                // The end, or a damaged record: what was whole has been handed over, and the replay ends
                // here either way, but a damaged file is not passed off as complete.
                if (r != PCAP_ERROR_BREAK) {
                    std::lock_guard<std::mutex> hold(d.faultLock);
                    d.fault = "the capture breaks off after " + std::to_string(d.framesRead) + " packet" +
                              (d.framesRead == 1 ? "" : "s") + ": " + pcap_geterr(d.pcap);
                }
                d.exhausted = true;
            }
        }
    }
    if (fill.used == 0 && d.exhausted && !d.hasCarry) {
        d.endOfCapture = true;
        int wait = d.timeoutMs < 0
                       ? 0
                       : std::min(d.timeoutMs == 0 ? kEndOfFileWaitMs : d.timeoutMs, kEndOfFileWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        SetLastError(ERROR_HANDLE_EOF);
    }
    return TRUE;
}

BOOLEAN ReceiveLive(Driver& d, Fill& fill) {
    auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(std::max(d.timeoutMs, 0));
    for (;;) {
        if (TakeCarry(fill)) {
            while (!fill.full) {
                int r = pcap_dispatch(d.pcap, -1, &OnLivePacket, reinterpret_cast<u_char*>(&fill));
                if (r == PCAP_ERROR_BREAK || r == 0)
                    break;
                if (r < 0) {
                    if (fill.used > 0)
                        break;
                    // Failing at once would let a receive loop spin (an interface that went away): the
                    // failure comes after the read time-out, as a receive with no traffic would.
                    std::this_thread::sleep_until(d.timeoutMs > 0 ? deadline : Clock::now());
                    SetLastError(ERROR_GEN_FAILURE);
                    return FALSE;
                }
            }
        }
        if (fill.used > 0 || fill.full)
            return TRUE;
        int wait = -1;
        if (d.timeoutMs < 0) {
            wait = 0;
        } else if (d.timeoutMs > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return TRUE;
            wait = static_cast<int>(left);
        }
        pollfd pfd{pcap_get_selectable_fd(d.pcap), POLLIN, 0};
        int r = poll(&pfd, 1, wait);
        if (r == 0 && wait >= 0 && d.timeoutMs <= 0)
            return TRUE;
        if (r < 0 && errno != EINTR) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    }
}

} // namespace

BOOLEAN ReceiveInto(Driver& d, std::uint8_t* buffer, UINT length, UINT* used, UINT* records) {
    Fill fill{&d, buffer, length};
    BOOLEAN ok = d.live() ? ReceiveLive(d, fill) : ReceiveFile(d, fill);
    *used = fill.used;
    *records = fill.records;
    return ok;
}

} // namespace platform::net
