// Handling a test thread's messages while it waits for what another thread brings about: sends to its
// windows are handled only while it reads its queue.
#pragma once

#include "platform/user/user.h"
#include "tests/support/wait.h"

#include <chrono>

namespace test_support {

// Handles every message sent or posted to this thread's windows so far.
inline void Pump() {
    MSG msg;
    while (::PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
}

// Handles this thread's messages until done() holds; false when the deadline passed first.
template <class F> bool PumpUntil(F done, std::chrono::milliseconds patience = kPatience) {
    return Eventually(
        [&] {
            Pump();
            return done();
        },
        patience);
}

} // namespace test_support
