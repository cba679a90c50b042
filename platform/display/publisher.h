// The publisher of states: it builds what the desktop shows when something changed and sends it to every open
// event stream, paced so that a storm of changes (a capture filling a table) costs one state per period.
//
// Threads: its own thread ("display-state") builds and sends states; MarkDirty, Broadcast, AddStream,
// StreamCount and Probe may be called from any thread, Broadcast and MarkDirty also under the graph mirror's
// lock (graph_mirror.h), so that its events and the states that count them stay in order. Its lock guards the
// streams, the last state and the pacing; the state is built without it (the builder reads the window manager
// and the mirrors, which may call back into us), and nothing that may wait is called under it: a stream's
// Send only queues.
#pragma once

#include "platform/display/http_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::display {

// Raised by changes that happen often (a list view's rows, a counter's text): only the first change after a
// publish takes the publisher's lock to wake it.
struct DirtySignal {
    std::atomic<bool> raised{false};
    std::function<void()> wake;
    void Raise() {
        // Read first: between two states most changes find it raised, and a read leaves the line shared.
        if (!raised.load(std::memory_order_relaxed) && !raised.exchange(true, std::memory_order_acq_rel))
            wake();
    }
};

class Publisher {
public:
    // Event streams open at once, one per browser tab showing the desktop; more are refused (503).
    static constexpr std::size_t kMaxStreams = 64;
    // States a second at which the publisher paces itself to one per period.
    static constexpr std::size_t kStormPerSecond = 30;
    static constexpr std::chrono::milliseconds kPublishGap{100};

    explicit Publisher(std::function<std::string()> build);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void Start();
    // Sends the last state (when it changed) and "ended", closes every stream and ends the thread.
    void Stop();

    void MarkDirty() { signal_->Raise(); }
    // Wakes the publisher at once (a question opened or answered).
    void Wake();
    // For observers of frequent changes, who keep it weakly: it wakes this publisher, so it must not outlive
    // it.
    std::shared_ptr<DirtySignal> Signal() const { return signal_; }
    // An event to every stream now, outside the state, in order with the states and events sent before.
    void Broadcast(const std::string& event, const std::string& data);
    // A new stream gets the last state first; false when the cap is reached or the publisher has stopped.
    bool AddStream(const std::shared_ptr<EventSink>& sink);
    void RemoveStream(const EventSink* sink);
    std::size_t StreamCount() const;
    bool Stopping() const;
    // Writes a probe to every stream; those whose client has gone end and are forgotten.
    bool Probe();

private:
    void Loop();
    void SendLocked(const std::string& message);

    std::function<std::string()> build_;
    std::shared_ptr<DirtySignal> signal_ = std::make_shared<DirtySignal>();
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool dirty_ = true, stopping_ = false;
    std::string lastState_;
    std::list<std::shared_ptr<EventSink>> streams_;
    std::deque<std::chrono::steady_clock::time_point> recent_; // publisher thread only
    bool storm_ = false;                                       // publisher thread only
};

} // namespace platform::display
