// A question the screen answers while its thread waits in a modal loop (a message box, a popup menu), and
// the list of those still open, so that the end of the program can answer every one of them at once.
//
// Threads: Answer and PendingList::End from any thread (the display's, the one that ends the program); the
// rest on the asking thread. A OneShotAnswer's lock guards its answer; a PendingList's lock guards its
// entries and whether the program is ending. Neither is held while waking the asking thread.
#pragma once

#include "platform/user/state.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::detail {

template <class T> class OneShotAnswer {
public:
    // queue: the asking thread's, whose modal loop the answer wakes; none when it runs no loop.
    explicit OneShotAnswer(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

    bool HasQueue() const { return queue_ != nullptr; }

    // The first answer counts: the person's, or the one the end of the program gives.
    void Answer(T value) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (done_)
                return;
            done_ = true;
            value_ = value;
            cv_.notify_all();
        }
        if (queue_)
            PostNull(queue_);
    }
    bool Done() const {
        std::lock_guard<std::mutex> hold(lock_);
        return done_;
    }
    // The answer, or T{} while there is none.
    T Value() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    T Wait() const {
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait(hold, [&] { return done_; });
        return value_;
    }

private:
    const std::shared_ptr<Queue> queue_;
    mutable std::mutex lock_;
    mutable std::condition_variable cv_;
    bool done_ = false;
    T value_{};
};

template <class T> class PendingList {
public:
    using Entry = std::shared_ptr<OneShotAnswer<T>>;

    // Keeps the question with the answer the end of the program gives it; false, keeping nothing, when the
    // program is ending: the caller does not ask.
    bool Add(const Entry& entry, T endAnswer) {
        std::lock_guard<std::mutex> hold(lock_);
        if (ending_)
            return false;
        entries_.emplace_back(entry, endAnswer);
        return true;
    }
    void Remove(const Entry& entry) {
        std::lock_guard<std::mutex> hold(lock_);
        std::erase_if(entries_, [&](const auto& e) { return e.first == entry; });
    }
    // The program is ending: every open question gets its end answer, and later ones are not asked; false
    // asks again (tests).
    void End(bool ending) {
        std::vector<std::pair<Entry, T>> open;
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = ending;
            if (ending)
                open.swap(entries_);
        }
        for (auto& [entry, answer] : open)
            entry->Answer(answer);
    }

private:
    std::mutex lock_;
    bool ending_ = false;
    std::vector<std::pair<Entry, T>> entries_;
};

} // namespace platform::detail
