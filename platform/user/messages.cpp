// Per-thread message queues: sent messages, posted messages, quit, paint and timers, in Windows' order.
#include "platform/user/state.h"

#include <algorithm>

using namespace platform;
using namespace platform::detail;

namespace {

thread_local std::shared_ptr<Queue> t_queue;
thread_local int t_inSend = 0;

bool InFilter(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

bool WindowMatches(HWND target, HWND filter) {
    // requires S().lock
    if (filter == 0 || filter == target)
        return true;
    for (HWND h = target; h;) {
        WindowRec* w = Find(h);
        if (!w || !(w->style & WS_CHILD))
            return false;
        h = w->parent;
        if (h == filter)
            return true;
    }
    return false;
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (WindowRec* w = Find(hwnd))
            proc = w->proc;
    }
    if (!proc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return proc(hwnd, message, wParam, lParam);
}

void Deliver(const std::shared_ptr<SentMessage>& m) {
    ++t_inSend;
    LRESULT r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
    --t_inSend;
    std::lock_guard<std::mutex> hold(m->sender->lock);
    m->result = r;
    m->done = true;
    m->sender->wake.notify_all();
}

// Handles every message that other threads sent to this one; true when there was any.
bool DeliverIncoming(const std::shared_ptr<Queue>& q) {
    bool any = false;
    for (;;) {
        std::shared_ptr<SentMessage> m;
        {
            std::lock_guard<std::mutex> hold(q->lock);
            if (q->sent.empty())
                return any;
            m = q->sent.front();
            q->sent.pop_front();
        }
        any = true;
        Deliver(m);
    }
}

enum class Fetch { Message, Quit, Nothing };

// One look at the queue in Windows' order: posted, quit, paint, timers. Sent messages were handled before.
Fetch TryFetch(const std::shared_ptr<Queue>& q, MSG* out, HWND filter, UINT low, UINT high, bool remove,
               Clock::time_point* nextDue) {
    std::lock_guard<std::mutex> world(S().lock);
    std::lock_guard<std::mutex> hold(q->lock);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if ((it->hwnd == 0 || WindowMatches(it->hwnd, filter)) && InFilter(it->message, low, high)) {
            *out = *it;
            if (remove)
                q->posted.erase(it);
            return Fetch::Message;
        }
    }
    if (q->quit && filter == 0 && InFilter(WM_QUIT, low, high)) {
        *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0, GetTickCount(), S().cursor};
        if (remove)
            q->quit = false;
        return Fetch::Quit;
    }
    if (InFilter(WM_PAINT, low, high)) {
        for (auto& [h, w] : S().windows) {
            if (w.threadId != q->threadId || !w.needsPaint || !WindowMatches(h, filter))
                continue;
            bool visible = true;
            for (HWND p = h; p && visible;) {
                WindowRec* pw = Find(p);
                visible = pw && (pw->style & WS_VISIBLE);
                p = pw ? pw->parent : 0;
            }
            if (!visible)
                continue;
            *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), S().cursor};
            return Fetch::Message; // stays until the window is validated
        }
    }
    auto now = Clock::now();
    *nextDue = Clock::time_point::max();
    if (InFilter(WM_TIMER, low, high)) {
        Timer* best = nullptr;
        for (auto& t : q->timers) {
            if (!WindowMatches(t.hwnd, filter))
                continue;
            if (t.due <= now && (!best || t.due < best->due))
                best = &t;
            *nextDue = std::min(*nextDue, t.due);
        }
        if (best) {
            *out = MSG{best->hwnd,     WM_TIMER,  best->id, reinterpret_cast<LPARAM>(best->proc),
                       GetTickCount(), S().cursor};
            if (remove)
                best->due = now + std::chrono::milliseconds(best->period);
            return Fetch::Message;
        }
    }
    return Fetch::Nothing;
}

} // namespace

namespace platform::detail {

void Poke(const std::shared_ptr<Queue>& q) {
    std::lock_guard<std::mutex> hold(q->lock);
    q->poked = true;
    q->wake.notify_all();
}

void PostNull(const std::shared_ptr<Queue>& q) {
    std::lock_guard<std::mutex> hold(q->lock);
    q->posted.push_back(MSG{0, WM_NULL, 0, 0, GetTickCount(), {}});
    q->wake.notify_all();
}

std::shared_ptr<Queue> QueueOf(DWORD threadId) {
    auto it = S().queues.find(threadId);
    return it == S().queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue)
        return t_queue;
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> hold(S().lock);
    S().queues[q->threadId] = q;
    t_queue = q;
    return q;
}

} // namespace platform::detail

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> top;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            top = TopLevelWindowsLocked();
        }
        for (HWND h : top)
            SendMessageA(h, message, wParam, lParam);
        return 0;
    }
    std::shared_ptr<Queue> target;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (w->threadId != GetCurrentThreadId())
            target = QueueOf(w->threadId);
    }
    if (!target) // same thread: a direct call
        return CallProc(hwnd, message, wParam, lParam);

    // Another thread's window: queue it there and wait, still handling what is sent to us meanwhile.
    auto me = CurrentQueue();
    auto m = std::make_shared<SentMessage>();
    m->hwnd = hwnd;
    m->message = message;
    m->wParam = wParam;
    m->lParam = lParam;
    m->sender = me;
    {
        std::lock_guard<std::mutex> hold(target->lock);
        target->sent.push_back(m);
        target->wake.notify_all();
    }
    for (;;) {
        DeliverIncoming(me);
        std::unique_lock<std::mutex> hold(me->lock);
        if (m->done)
            return m->result;
        if (!me->sent.empty())
            continue;
        me->wake.wait(hold, [&] { return m->done || !me->sent.empty(); });
    }
}

BOOL InSendMessage() {
    return t_inSend > 0 ? TRUE : FALSE;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> top;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            top = TopLevelWindowsLocked();
        }
        for (HWND h : top)
            PostMessageA(h, message, wParam, lParam);
        return TRUE;
    }
    std::shared_ptr<Queue> q;
    POINT cursor;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        cursor = S().cursor;
        if (hwnd == 0) {
            q = t_queue;
        } else {
            WindowRec* w = Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            q = QueueOf(w->threadId);
        }
    }
    if (!q)
        q = CurrentQueue();
    std::lock_guard<std::mutex> hold(q->lock);
    q->posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), cursor});
    q->wake.notify_all();
    return TRUE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        q = QueueOf(threadId);
    }
    if (!q) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(q->lock);
    q->posted.push_back(MSG{0, message, wParam, lParam, GetTickCount(), {}});
    q->wake.notify_all();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    auto q = CurrentQueue();
    std::lock_guard<std::mutex> hold(q->lock);
    q->quit = true;
    q->quitCode = exitCode;
    q->wake.notify_all();
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT low, UINT high) {
    auto q = CurrentQueue();
    for (;;) {
        DeliverIncoming(q);
        Clock::time_point nextDue;
        Fetch f = TryFetch(q, msg, hwnd, low, high, true, &nextDue);
        if (f == Fetch::Message)
            return TRUE;
        if (f == Fetch::Quit)
            return FALSE;
        std::unique_lock<std::mutex> hold(q->lock);
        auto ready = [&] { return !q->sent.empty() || !q->posted.empty() || q->quit || q->poked; };
        if (ready()) {
            q->poked = false;
            continue;
        }
        if (nextDue == Clock::time_point::max())
            q->wake.wait_for(hold, std::chrono::milliseconds(250), ready); // paint requests also wake us
        else
            q->wake.wait_until(hold, std::min(nextDue, Clock::now() + std::chrono::milliseconds(250)), ready);
    }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT low, UINT high, UINT remove) {
    auto q = CurrentQueue();
    DeliverIncoming(q);
    Clock::time_point nextDue;
    Fetch f = TryFetch(q, msg, hwnd, low, high, (remove & PM_REMOVE) != 0, &nextDue);
    return f == Fetch::Nothing ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg)
        return 0;
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
        proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        return 0;
    }
    if (msg->hwnd == 0)
        return 0;
    LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (msg->message == WM_PAINT) {
        // A window that did not validate itself would be painted for ever; Windows validates it too.
        std::lock_guard<std::mutex> hold(S().lock);
        if (WindowRec* w = Find(msg->hwnd))
            w->needsPaint = false;
    }
    return r;
}

UINT RegisterWindowMessageA(LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> hold(S().lock);
    auto key = Upper(name);
    auto it = S().registeredMessages.find(key);
    if (it != S().registeredMessages.end())
        return it->second;
    UINT id = S().nextRegistered++;
    S().registeredMessages[key] = id;
    return id;
}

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
            WindowRec* w = Find(hwnd);
            if (!w) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            q = QueueOf(w->threadId);
        }
    }
    if (!q)
        q = CurrentQueue();
    std::lock_guard<std::mutex> hold(q->lock);
    if (!hwnd) { // thread timers get a fresh id
        UINT_PTR fresh = 0x7FFF;
        for (auto& t : q->timers)
            fresh = std::max(fresh, t.id);
        id = fresh + 1;
    }
    auto due = Clock::now() + std::chrono::milliseconds(elapse);
    for (auto& t : q->timers) {
        if (t.hwnd == hwnd && t.id == id) { // setting it again replaces the period and starts it afresh
            t.period = elapse;
            t.proc = proc;
            t.due = due;
            q->poked = true;
            q->wake.notify_all();
            return WindowTimerResult(hwnd, id);
        }
    }
    q->timers.push_back(Timer{hwnd, id, elapse, proc, due});
    q->poked = true;
    q->wake.notify_all();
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
        q = QueueOf(w->threadId);
    }
    if (!q)
        return 0;
    std::lock_guard<std::mutex> hold(q->lock);
    for (auto& t : q->timers)
        if (t.hwnd == hwnd && t.id == id)
            return t.period;
    return 0;
}

bool PumpMessagesUntil(const std::function<bool()>& done, const std::function<bool(MSG&)>& preTranslate) {
    MSG msg;
    while (!done()) {
        if (!GetMessageA(&msg, 0, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (preTranslate && preTranslate(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

} // namespace platform
