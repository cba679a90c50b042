// Waiting in tests for what another thread or process brings about. The deadline only keeps a broken build
// from hanging: it is generous, since a loaded machine or a sanitizer build may take long, and it is never
// what a test checks.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds kPatience{30000};

// True once done() holds; false when the deadline passed first.
template <class F> bool Eventually(F done, std::chrono::milliseconds patience = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test_support
