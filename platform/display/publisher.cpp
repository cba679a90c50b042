#include "platform/display/publisher.h"

#include "platform/kernel/thread_name.h"

#include <algorithm>

namespace platform::display {

Publisher::Publisher(std::function<std::string()> build) : build_(std::move(build)) {
    signal_->wake = [this] { Wake(); };
}

Publisher::~Publisher() {
    Stop();
}

void Publisher::Start() {
    std::string first = build_();
    {
        std::lock_guard<std::mutex> hold(lock_);
        lastState_ = std::move(first);
    }
    thread_ = std::thread([this] { Loop(); });
}

void Publisher::Wake() {
    std::lock_guard<std::mutex> hold(lock_);
    dirty_ = true;
    wake_.notify_all();
}

void Publisher::SendLocked(const std::string& message) {
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (!(*it)->Send(message))
            it = streams_.erase(it);
        else
            ++it;
    }
}

void Publisher::Broadcast(const std::string& event, const std::string& data) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!stopping_)
        SendLocked("event: " + event + "\ndata: " + data + "\n\n");
}

bool Publisher::AddStream(const std::shared_ptr<EventSink>& sink) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || streams_.size() >= kMaxStreams)
        return false;
    if (!sink->Send("retry: 1000\nevent: state\ndata: " + lastState_ + "\n\n"))
        return false;
    streams_.push_back(sink);
    return true;
}

void Publisher::RemoveStream(const EventSink* sink) {
    std::lock_guard<std::mutex> hold(lock_);
    streams_.remove_if([&](const auto& s) { return s.get() == sink; });
}

std::size_t Publisher::StreamCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(), [](const auto& s) { return !s->Closed(); }));
}

bool Publisher::Stopping() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopping_;
}

bool Publisher::Probe() {
    // A write to a connection the browser has closed goes out; the next one fails and ends the stream.
    for (int round = 0; round < 2; ++round) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (streams_.empty() || stopping_)
                return false;
            SendLocked(": probe\n\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return StreamCount() > 0;
}

void Publisher::Loop() {
    NameCurrentThread("display-state");
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        wake_.wait(hold, [&] { return dirty_ || stopping_; });
        if (stopping_)
            return;
        dirty_ = false;
        signal_->raised.store(false, std::memory_order_release); // changes from now on wake us again
        hold.unlock();
        std::string text = build_();
        hold.lock();
        if (stopping_)
            return;
        if (text == lastState_)
            continue;
        lastState_ = std::move(text);
        SendLocked("event: state\ndata: " + lastState_ + "\n\n");
        // A storm of changes is coalesced into one state per period until it calms down; what people do (an
        // icon removed and added again, a menu closed and another opened) never comes that fast, and each of
        // its states goes out as it comes.
        auto now = std::chrono::steady_clock::now();
        recent_.push_back(now);
        while (!recent_.empty() && now - recent_.front() > std::chrono::seconds(1))
            recent_.pop_front();
        if (recent_.size() >= kStormPerSecond)
            storm_ = true;
        if (storm_) {
            wake_.wait_for(hold, kPublishGap, [&] { return stopping_; });
            storm_ = dirty_ || signal_->raised.load(std::memory_order_acquire);
        }
    }
}

void Publisher::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
    }
    // The last state first: what changed just before the end (an icon removed on the way out) is seen.
    std::string last = thread_.joinable() ? build_() : std::string();
    std::list<std::shared_ptr<EventSink>> streams;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_)
            return;
        if (!last.empty() && last != lastState_) {
            lastState_ = last;
            SendLocked("event: state\ndata: " + last + "\n\n");
        }
        SendLocked("event: ended\ndata: {}\n\n");
        stopping_ = true;
        streams.swap(streams_);
        wake_.notify_all();
    }
    for (auto& s : streams)
        s->Close();
    if (thread_.joinable())
        thread_.join();
}

} // namespace platform::display
