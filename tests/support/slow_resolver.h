// A reverse resolver that holds each lookup until the test lets it go (a second at the most, so that a
// forgotten release cannot hang a test), then names every address "slow.example".
#pragma once

#include "platform/net/resolver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace test_support {

class SlowResolver : public platform::ReverseResolver {
public:
    bool LookupName(DWORD, std::string& name) override {
        std::unique_lock<std::mutex> hold(lock_);
        held_ = true;
        ++inside_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::seconds(1), [&] { return released_; });
        name = "slow.example";
        --inside_;
        return true;
    }
    // Lookups that have come in and not returned yet.
    int Inside() {
        std::lock_guard<std::mutex> hold(lock_);
        return inside_;
    }
    // Whether a lookup has come in.
    bool Held() {
        std::lock_guard<std::mutex> hold(lock_);
        return held_;
    }
    void WaitHeld() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool Released() {
        std::lock_guard<std::mutex> hold(lock_);
        return released_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false, released_ = false;
    int inside_ = 0;
};

} // namespace test_support
