// Timers: SetTimer and KillTimer for windows and threads. A timer is a record in its thread's queue; the
// queue makes its WM_TIMER when the thread looks for a message and the timer is due (messages.cpp).
//
// Threads: any thread may set or kill a timer of any window; the queue's lock guards its timers, taken after
// S().lock and never with a window procedure running (state.h).
#include "platform/user/state.h"

#include <algorithm>

using namespace platform;
using namespace platform::detail;

namespace {
// A window's timer answers with its own id, which callers keep to recognise its ticks; a thread timer's id
// is the fresh one.
UINT_PTR WindowTimerResult(HWND hwnd, UINT_PTR id) {
    return hwnd && id == 0 ? 1 : id;
}
} // namespace

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // Windows clamps the period into [USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM].
    if (elapse > USER_TIMER_MAXIMUM)
        elapse = USER_TIMER_MAXIMUM;
    if (elapse < USER_TIMER_MINIMUM)
        elapse = USER_TIMER_MINIMUM;
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (hwnd) {
            WindowRec* w = FindOrFail(hwnd);
            if (!w)
                return 0;
            q = w->queue;
        }
    }
    if (!q)
        q = CurrentQueue();
    {
        std::lock_guard<std::mutex> hold(q->lock);
        if (!hwnd) { // thread timers get a fresh id
            UINT_PTR fresh = 0x7FFF;
            for (auto& t : q->timers)
                fresh = std::max(fresh, t.id);
            id = fresh + 1;
        }
        auto due = Clock::now() + std::chrono::milliseconds(elapse);
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        if (it != q->timers.end()) { // setting it again replaces the period and starts it afresh
            it->period = elapse;
            it->proc = proc;
            it->due = due;
        } else {
            q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
        }
    }
    Signal(*q); // its loop waits for the nearest timer
    return WindowTimerResult(hwnd, id);
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::vector<std::shared_ptr<Queue>> queues;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        for (auto& [tid, q] : S().queues)
            queues.push_back(q);
    }
    bool found = false;
    for (auto& q : queues) {
        std::lock_guard<std::mutex> hold(q->lock);
        auto before = q->timers.size();
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
        // A WM_TIMER already in the posted list does not exist here: timers are generated on demand.
        found = found || q->timers.size() != before;
    }
    return found ? TRUE : FALSE;
}

namespace platform {

UINT GetTimerPeriod(HWND hwnd, UINT_PTR id) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return 0;
        q = w->queue;
    }
    if (!q)
        return 0;
    std::lock_guard<std::mutex> hold(q->lock);
    for (auto& t : q->timers)
        if (t.hwnd == hwnd && t.id == id)
            return t.period;
    return 0;
}

} // namespace platform
