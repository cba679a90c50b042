// Per-thread message queues: sent messages, posted messages, quit, paint and timers, in Windows' order.
#include "platform/user/state.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <thread>

using namespace platform;
using namespace platform::detail;

namespace {

void CloseQueue(const std::shared_ptr<Queue>& q);

// This thread's queue, closed when the thread ends so that nobody waits for it any more.
struct QueueHolder {
    std::shared_ptr<Queue> queue;
    ~QueueHolder() {
        if (queue)
            CloseQueue(queue);
    }
};
thread_local QueueHolder t_queue;

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op, value, timeout, nullptr, 0);
}

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits until q.wakeSeq differs from seen, ready() holds or the deadline passes. An answer usually comes
// within microseconds, far sooner than a sleep in the kernel and the wake-up after it, so spin a little
// first; yielding while spinning lets the other thread run on a machine with few cores.
template <typename Ready>
void WaitForWake(Queue& q, std::uint32_t seen, Clock::time_point deadline, Ready ready) {
    static const bool multicore = std::thread::hardware_concurrency() > 1;
    constexpr int kPauses = 200, kYields = 20;
    for (int i = multicore ? 0 : kPauses; i < kPauses + kYields; ++i) {
        if (q.wakeSeq.load(std::memory_order_acquire) != seen || ready())
            return;
        if (i < kPauses)
            Relax();
        else
            sched_yield();
    }
    timespec timeout{};
    const timespec* limit = nullptr;
    if (deadline != Clock::time_point::max()) {
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        limit = &timeout;
    }
    // Paired with Signal and Complete: either they see sleeping and wake us, or we see what they changed
    // (here, or wakeSeq in the kernel's own compare) and do not sleep.
    q.sleeping.store(true, std::memory_order_seq_cst);
    if (q.wakeSeq.load(std::memory_order_seq_cst) == seen && !ready())
        Futex(&q.wakeSeq, FUTEX_WAIT_PRIVATE, seen, limit);
    q.sleeping.store(false, std::memory_order_relaxed);
}

bool InFilter(UINT message, UINT low, UINT high) {
    if (low == 0 && high == 0)
        return true;
    return message >= low && message <= high;
}

bool WindowMatches(HWND target, HWND filter) {
    // requires S().lock when filter is set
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

// What this thread last looked up of a few windows, so that a send and its handling need no S().lock: a
// window's thread and queue never change, and its procedure changes only with windowsGeneration.
struct KnownWindow {
    HWND hwnd = 0;
    std::uint64_t generation = 0;
    DWORD threadId = 0;
    Queue* queue = nullptr;
    WNDPROC proc = nullptr;
};
thread_local KnownWindow t_known[4];
thread_local unsigned t_knownNext = 0;

// False, with ERROR_INVALID_WINDOW_HANDLE, when there is no such window.
bool LookUp(HWND hwnd, KnownWindow* out) {
    std::uint64_t generation = S().windowsGeneration.load(std::memory_order_acquire);
    for (const auto& k : t_known) {
        if (k.hwnd == hwnd && k.generation == generation && hwnd) {
            *out = k;
            return true;
        }
    }
    LockedWindow w(hwnd);
    if (!w)
        return false;
    KnownWindow& k = t_known[t_knownNext++ % std::size(t_known)];
    k = KnownWindow{hwnd, S().windowsGeneration.load(std::memory_order_relaxed), w->threadId, w->queue.get(),
                    w->proc};
    *out = k;
    return true;
}

LRESULT CallProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    KnownWindow w;
    if (!LookUp(hwnd, &w))
        return 0;
    if (!w.proc) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return w.proc(hwnd, message, wParam, lParam);
}

Queue& MyQueue() {
    if (!t_queue.queue)
        CurrentQueue();
    return *t_queue.queue;
}

// Handles every message that other threads sent to this one; true when there was any.
bool DeliverIncoming(Queue& q) {
    bool any = false;
    while (q.sentHead.load(std::memory_order_acquire)) {
        SentMessage* m;
        {
            std::lock_guard<std::mutex> hold(q.lock);
            m = q.sentHead.load(std::memory_order_relaxed);
            if (!m)
                break;
            q.sentHead.store(m->next, std::memory_order_relaxed);
            if (!m->next)
                q.sentTail = nullptr;
        }
        any = true;
        LRESULT r = CallProc(m->hwnd, m->message, m->wParam, m->lParam);
        Complete(m, r);
    }
    return any;
}

void CloseQueue(const std::shared_ptr<Queue>& q) {
    SentMessage* pending = nullptr;
    {
        std::lock_guard<std::mutex> world(S().lock);
        auto it = S().queues.find(q->threadId);
        if (it != S().queues.end() && it->second == q)
            S().queues.erase(it);
        S().endedQueues.push_back(q);
        std::lock_guard<std::mutex> hold(q->lock);
        q->closed = true;
        pending = q->sentHead.load(std::memory_order_relaxed);
        q->sentHead.store(nullptr, std::memory_order_relaxed);
        q->sentTail = nullptr;
        q->posted.clear();
        q->timers.clear();
    }
    while (pending) { // nobody will handle them: their senders get 0, as for a destroyed window
        SentMessage* next = pending->next;
        Complete(pending, 0);
        pending = next;
    }
}

enum class Fetch { Message, Quit, Nothing };

// One look at the queue in Windows' order: posted, quit, paint, timers. Sent messages were handled before.
// S().lock is taken only when the answer depends on other windows: a window filter, or painting.
Fetch TryFetch(Queue& q, MSG* out, HWND filter, UINT low, UINT high, bool remove,
               Clock::time_point* nextDue) {
    *nextDue = Clock::time_point::max();
    bool paint = InFilter(WM_PAINT, low, high) && q.paintHint.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> world(S().lock, std::defer_lock);
    if (filter != 0 || paint)
        world.lock();
    Fetch found = Fetch::Nothing;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
            if ((it->hwnd == 0 || WindowMatches(it->hwnd, filter)) && InFilter(it->message, low, high)) {
                *out = *it;
                if (remove)
                    q.posted.erase(it);
                return Fetch::Message;
            }
        }
        if (q.quit && filter == 0 && InFilter(WM_QUIT, low, high)) {
            *out = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), {}};
            if (remove)
                q.quit = false;
            found = Fetch::Quit;
        }
        if (found == Fetch::Nothing && paint) {
            bool pending = false;
            for (auto& [h, w] : S().windows) {
                if (w.threadId != q.threadId || !w.needsPaint)
                    continue;
                bool visible = true;
                for (HWND p = h; p && visible;) {
                    WindowRec* pw = Find(p);
                    visible = pw && (pw->style & WS_VISIBLE);
                    p = pw ? pw->parent : 0;
                }
                if (!visible)
                    continue;
                pending = true;
                if (!WindowMatches(h, filter))
                    continue;
                *out = MSG{h, WM_PAINT, 0, 0, GetTickCount(), S().cursor};
                return Fetch::Message; // stays until the window is validated
            }
            if (!pending) // a window that becomes visible or invalid sets it again
                q.paintHint.store(false, std::memory_order_relaxed);
        }
        if (found == Fetch::Nothing && InFilter(WM_TIMER, low, high)) {
            auto now = Clock::now();
            Timer* best = nullptr;
            for (auto& t : q.timers) {
                if (!WindowMatches(t.hwnd, filter))
                    continue;
                if (t.due <= now && (!best || t.due < best->due))
                    best = &t;
                *nextDue = std::min(*nextDue, t.due);
            }
            if (best) {
                *out = MSG{best->hwnd,     WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc),
                           GetTickCount(), {}};
                if (remove)
                    best->due = now + std::chrono::milliseconds(best->period);
                found = Fetch::Message;
            }
        }
    }
    if (found != Fetch::Nothing) { // the cursor at the time, as Windows stamps generated messages
        if (!world.owns_lock())
            world.lock();
        out->pt = S().cursor;
    }
    return found;
}

} // namespace

namespace platform::detail {

void Signal(Queue& q) {
    q.wakeSeq.fetch_add(1, std::memory_order_seq_cst);
    if (q.sleeping.load(std::memory_order_seq_cst))
        Futex(&q.wakeSeq, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr);
}

void PostNull(const std::shared_ptr<Queue>& q) {
    {
        std::lock_guard<std::mutex> hold(q->lock);
        if (q->closed)
            return;
        q->posted.push_back(MSG{0, WM_NULL, 0, 0, GetTickCount(), {}});
    }
    Signal(*q);
}

void Complete(SentMessage* m, LRESULT result) {
    Queue* sender = m->sender; // queues outlive their threads, so a look at it is safe after done
    m->result = result;
    m->done.store(true, std::memory_order_seq_cst);
    // A sender still spinning sees done by itself; one that sleeps has said so first (see WaitForWake).
    if (sender->sleeping.load(std::memory_order_seq_cst))
        Signal(*sender);
}

void HintPaintEverywhere() {
    for (auto& [tid, q] : S().queues) {
        q->paintHint.store(true, std::memory_order_release);
        Signal(*q);
    }
}

std::shared_ptr<Queue> QueueOf(DWORD threadId) {
    auto it = S().queues.find(threadId);
    return it == S().queues.end() ? nullptr : it->second;
}

std::shared_ptr<Queue> CurrentQueue() {
    if (t_queue.queue)
        return t_queue.queue;
    auto q = std::make_shared<Queue>();
    q->threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> hold(S().lock);
    auto& slot = S().queues[q->threadId];
    if (slot) // a thread that ended without closing its queue left this id behind
        S().endedQueues.push_back(slot);
    slot = q;
    t_queue.queue = q;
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
    KnownWindow w;
    if (!LookUp(hwnd, &w))
        return 0;
    if (w.threadId == GetCurrentThreadId() || !w.queue) // own thread (or the desktop): a direct call
        return w.proc ? w.proc(hwnd, message, wParam, lParam) : 0;

    // Another thread's window: queue it there and wait, still handling what is sent to us meanwhile.
    Queue* target = w.queue;
    Queue& me = MyQueue();
    SentMessage m{hwnd, message, wParam, lParam};
    m.sender = &me;
    {
        std::lock_guard<std::mutex> hold(target->lock);
        if (target->closed) { // its thread has ended
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (target->sentTail)
            target->sentTail->next = &m;
        else
            target->sentHead.store(&m, std::memory_order_release);
        target->sentTail = &m;
        target->arrived.fetch_or(QS_SENDMESSAGE, std::memory_order_relaxed);
    }
    Signal(*target);
    auto ready = [&] {
        return m.done.load(std::memory_order_acquire) || me.sentHead.load(std::memory_order_acquire);
    };
    for (;;) {
        std::uint32_t seen = me.wakeSeq.load(std::memory_order_acquire);
        if (m.done.load(std::memory_order_acquire))
            return m.result;
        if (DeliverIncoming(me))
            continue;
        WaitForWake(me, seen, Clock::time_point::max(), ready);
    }
}

DWORD GetQueueStatus(UINT flags) {
    flags &= QS_POSTMESSAGE | QS_SENDMESSAGE;
    Queue& q = MyQueue();
    UINT waiting = 0;
    if (q.sentHead.load(std::memory_order_acquire))
        waiting |= QS_SENDMESSAGE;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        if (!q.posted.empty())
            waiting |= QS_POSTMESSAGE;
    }
    UINT arrived = q.arrived.fetch_and(~flags, std::memory_order_relaxed);
    return MAKELONG(waiting & flags, arrived & waiting & flags);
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
        if (hwnd != 0) {
            WindowRec* w = FindOrFail(hwnd);
            if (!w)
                return FALSE;
            q = w->queue;
        }
    }
    if (!q)
        q = CurrentQueue();
    {
        std::lock_guard<std::mutex> hold(q->lock);
        if (q->closed) // nobody will read it
            return TRUE;
        q->posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), cursor});
        q->arrived.fetch_or(QS_POSTMESSAGE, std::memory_order_relaxed);
    }
    Signal(*q);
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
    {
        std::lock_guard<std::mutex> hold(q->lock);
        q->posted.push_back(MSG{0, message, wParam, lParam, GetTickCount(), {}});
        q->arrived.fetch_or(QS_POSTMESSAGE, std::memory_order_relaxed);
    }
    Signal(*q);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    Queue& q = MyQueue();
    {
        std::lock_guard<std::mutex> hold(q.lock);
        q.quit = true;
        q.quitCode = exitCode;
    }
    Signal(q);
}

BOOL GetMessageA(MSG* msg, HWND hwnd, UINT low, UINT high) {
    Queue& q = MyQueue();
    q.arrived.store(0, std::memory_order_relaxed);
    for (;;) {
        std::uint32_t seen = q.wakeSeq.load(std::memory_order_acquire);
        DeliverIncoming(q);
        Clock::time_point nextDue;
        Fetch f = TryFetch(q, msg, hwnd, low, high, true, &nextDue);
        if (f == Fetch::Message) // a WM_QUIT posted as a message ends the loop too, as on Windows
            return msg->message == WM_QUIT ? FALSE : TRUE;
        if (f == Fetch::Quit)
            return FALSE;
        if (q.sentHead.load(std::memory_order_acquire))
            continue;
        WaitForWake(q, seen, nextDue, [] { return false; });
    }
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT low, UINT high, UINT remove) {
    Queue& q = MyQueue();
    q.arrived.store(0, std::memory_order_relaxed);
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
    if (msg->message != WM_PAINT)
        return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    std::uint32_t epoch = 0;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (WindowRec* w = Find(msg->hwnd))
            epoch = w->paintEpoch;
    }
    LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    // A window that did not validate itself would be painted for ever; Windows validates it too. Only
    // when nothing happened meanwhile: a BeginPaint validated already, and an invalidation from another
    // thread during the handler (a minimize, say) must still be painted.
    std::lock_guard<std::mutex> hold(S().lock);
    if (WindowRec* w = Find(msg->hwnd); w && w->paintEpoch == epoch)
        w->needsPaint = false;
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

namespace platform {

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
