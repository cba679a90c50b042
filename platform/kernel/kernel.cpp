/*
 * Provides Windows-style thread, time and error calls on top of POSIX and the C++ library.
 * CreateThread makes a shared record, enters it in the handle table and, unless suspended,
 * launches a detached thread that runs the start routine and then marks the record finished.
 * Waiting, priority and exit code calls go from handle to record through the table. Failures are
 * mostly reported through a per-thread error code that successful calls do not clear.
 */
#include "platform/kernel/kernel.h"

#include "platform/kernel/handles.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <strings.h>
#include <sys/syscall.h>
#include <thread>

namespace {

thread_local DWORD t_lastError = 0;

// A thread handle's shared record: the handle table and the running thread both hold it.
struct ThreadObject : platform::KernelObject {
    // Guards the finished flag and the exit code, which the running thread writes while others
    // wait or ask.
    std::mutex lock;
    std::condition_variable done;
    bool started = false;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
    int priority = THREAD_PRIORITY_NORMAL;
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;

    // The predicate covers a thread that ended before the wait began as well as spurious wake-ups.
    // finished is never reset, so several waiters, and later ones, all succeed. A time of 0 just
    // polls.
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> hold(lock);
        if (ms == INFINITE) {
            done.wait(hold, [&] { return finished; });
            return WAIT_OBJECT_0;
        }
        return done.wait_for(hold, std::chrono::milliseconds(ms), [&] { return finished; }) ? WAIT_OBJECT_0
                                                                                            : WAIT_TIMEOUT;
    }
};

std::atomic<DWORD> g_nextThreadId{0};
// 0 means that no id has been given yet; the counter is incremented before use, so the first id is
// 1.
thread_local DWORD t_threadId = 0;

// The lambda holds its own reference, so the record survives even if the handle is closed while
// the thread runs. The id is set before the start routine, so GetCurrentThreadId inside it matches
// what CreateThread reported.
void Launch(const std::shared_ptr<ThreadObject>& thread) {
    std::thread([thread] {
        t_threadId = thread->id;
        DWORD code = thread->start(thread->parameter);
        // The exit code and the flag change under one lock, so whoever sees the thread finished
        // also sees its code.
        std::lock_guard<std::mutex> hold(thread->lock);
        thread->exitCode = code;
        thread->finished = true;
        thread->done.notify_all();
    }).detach();
}

} // namespace

DWORD GetLastError() {
    return t_lastError;
}
void SetLastError(DWORD code) {
    t_lastError = code;
}

void Sleep(DWORD milliseconds) {
    // Zero gives up the rest of the time slice without a timed sleep.
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

DWORD GetTickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The sum is made in 64 bits and only then cut to 32: 4294968 seconds are 4294968000 ms, which
    // comes out as 704. Differences of two readings stay right across the wrap when taken as
    // unsigned.
    auto ms =
        static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms); // wraps after 49.7 days, as on Windows
}

namespace {
// tm counts years from 1900 and months from 0, hence the two additions; nanoseconds are cut, not
// rounded, so 987654321 gives 987 ms.
void FillSystemTime(SYSTEMTIME* out, const tm& t, long nsec) {
    out->wYear = static_cast<WORD>(t.tm_year + 1900);
    out->wMonth = static_cast<WORD>(t.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
    out->wDay = static_cast<WORD>(t.tm_mday);
    out->wHour = static_cast<WORD>(t.tm_hour);
    out->wMinute = static_cast<WORD>(t.tm_min);
    out->wSecond = static_cast<WORD>(t.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nsec / 1000000);
}
} // namespace

namespace {
std::mutex g_localClockLock;
std::function<void(SYSTEMTIME*)> g_localClock; // a test's clock; empty: the real one
} // namespace

void platform::SetLocalTimeForTesting(std::function<void(SYSTEMTIME*)> clock) {
    std::lock_guard<std::mutex> hold(g_localClockLock);
    g_localClock = std::move(clock);
}

void GetLocalTime(SYSTEMTIME* time) {
    {
        // The test clock runs with this lock held, so it must not call GetLocalTime or
        // SetLocalTimeForTesting itself: the mutex is not recursive.
        std::lock_guard<std::mutex> hold(g_localClockLock);
        if (g_localClock) {
            g_localClock(time);
            return;
        }
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    FillSystemTime(time, t, ts.tv_nsec);
}

DWORD GetCurrentThreadId() {
    // Threads not made by CreateThread, such as the main one, get their id on the first call, from
    // the same counter.
    if (t_threadId == 0)
        t_threadId = ++g_nextThreadId;
    return t_threadId;
}

HANDLE GetCurrentThread() {
    return static_cast<HANDLE>(0xFFFFFFFEu);
} // the pseudo-handle
DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

// The security attributes and stack size are ignored. The handle is in the table and *threadId is
// written before the launch, so the new thread can already rely on the id stored there. A
// suspended thread has no system thread behind it until ResumeThread.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto thread = std::make_shared<ThreadObject>();
    thread->start = start;
    thread->parameter = parameter;
    thread->id = ++g_nextThreadId;
    HANDLE h = platform::Handles().Add(thread);
    if (threadId)
        *threadId = thread->id;
    if (!(flags & CREATE_SUSPENDED)) {
        thread->started = true;
        Launch(thread);
    }
    return h;
}

DWORD ResumeThread(HANDLE handle) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(platform::Handles().Get(handle));
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    // Checking and setting started under the lock lets only one of two simultaneous callers launch
    // the thread. The results are the earlier suspend count: 1 for the call that starts it, 0
    // afterwards. The new thread needs this lock only at its end, so launching while holding it
    // cannot deadlock.
    std::lock_guard<std::mutex> hold(thread->lock);
    if (thread->started)
        return 0;
    thread->started = true;
    Launch(thread);
    return 1;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
    // The pseudo-handle has no record in the table, so the request is accepted without storing the
    // value.
    if (handle == GetCurrentThread())
        return TRUE;
    auto thread = std::dynamic_pointer_cast<ThreadObject>(platform::Handles().Get(handle));
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Linux gives unprivileged threads no higher priority; the value is kept for GetThreadPriority.
    std::lock_guard<std::mutex> hold(thread->lock);
    thread->priority = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE handle) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(platform::Handles().Get(handle));
    if (!thread)
        return THREAD_PRIORITY_NORMAL;
    std::lock_guard<std::mutex> hold(thread->lock);
    return thread->priority;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // This reference keeps the object alive during the wait, even if another thread closes the
    // handle meanwhile.
    auto object = platform::Handles().Get(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    auto thread = std::dynamic_pointer_cast<ThreadObject>(platform::Handles().Get(handle));
    if (!thread || !exitCode) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Before the end the code is STILL_ACTIVE (259), so a routine that returns 259 looks as if it
    // were still running.
    std::lock_guard<std::mutex> hold(thread->lock);
    *exitCode = thread->exitCode;
    return TRUE;
}

// Only the table's reference is dropped; a running thread goes on to its end.
BOOL CloseHandle(HANDLE handle) {
    if (!platform::Handles().Remove(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

// The product is made in 64 bits, so it cannot overflow. -1 reports a zero denominator or a result
// outside int, but can also be a genuine result, as for 1 * -1 / 1.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0)
        return -1;
    long long product = static_cast<long long>(number) * numerator;
    long long q = product / denominator;
    long long r = product % denominator;
    // Division cuts towards zero, so q moves one step outwards when the remainder is at least half
    // the denominator: 5 * 1 / 2 has q 2 and r 1, giving 3, and -5 gives -3. 7 * 1 / 3 stays at 2.
    // The denominator is widened before negation because -INT32_MIN does not fit an int.
    if (2 * (r < 0 ? -r : r) >= (denominator < 0 ? -static_cast<long long>(denominator) : denominator))
        q += ((product < 0) != (denominator < 0)) ? -1 : 1; // halves round away from zero
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return static_cast<int>(q);
}

int lstrlenA(LPCSTR s) {
    return s ? static_cast<int>(std::strlen(s)) : 0;
}
// A null string compares as an empty one.
int lstrcmpiA(LPCSTR a, LPCSTR b) {
    return strcasecmp(a ? a : "", b ? b : "");
}
