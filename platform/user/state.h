// The window manager's records and its lock: private to this folder. Code outside it uses user.h, the
// framework's hooks in window_manager.h and the screen interface in screen.h.
//
// Locking: S().lock guards every record of State; a queue's own lock guards that queue. Take S().lock
// before a queue's lock, never the other way, and call no window procedure, screen or hook while holding
// either (they may call back into the window manager).
#pragma once

#include "platform/user/screen.h"
#include "platform/user/window_manager.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::detail {

using Clock = std::chrono::steady_clock;

struct Queue;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

// A message sent from another thread. It lives on the sender's stack: the sender does not return before
// done is set, and whoever sets it touches the record no more after that.
struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    Queue* sender = nullptr;
    SentMessage* next = nullptr;
    std::atomic<bool> done{false};
};

// A thread's message queue. Queues are never freed (a thread that ends leaves its queue closed), so a
// completed send may still look at its sender's queue after the sender has gone.
struct alignas(64) Queue {
    // What a sender and the owner both touch on every cross-thread send, kept in one cache line.
    std::mutex lock;
    std::atomic<SentMessage*> sentHead{nullptr}; // sent to this thread, oldest first; changed under lock,
    SentMessage* sentTail = nullptr;             // read without it to see whether there is any
    // Wake-ups: anything that may give the owner thread work bumps wakeSeq, and wakes it in the kernel when
    // it sleeps there (sleeping). The owner reads wakeSeq before it looks for work, then waits for a change.
    std::atomic<std::uint32_t> wakeSeq{0};
    std::atomic<bool> sleeping{false};
    // QS_ kinds that arrived since the owner last looked (GetQueueStatus, GetMessageA, PeekMessageA).
    std::atomic<UINT> arrived{0};

    DWORD threadId = 0;
    std::deque<MSG> posted;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool closed = false; // its thread has ended: sends to it fail at once, posts are dropped
    // Some window of this thread may need painting; set under S().lock with needsPaint, cleared by the
    // thread's own look at its windows. While clear, a look at the queue needs no S().lock.
    std::atomic<bool> paintHint{false};
};

// Wakes a thread's message loop to look again (a posted or sent message, paint, a timer, quit).
void Signal(Queue& q);
inline void Poke(const std::shared_ptr<Queue>& q) {
    Signal(*q);
}
// Wakes a modal wait on that thread: GetMessage returns a WM_NULL so the loop checks its end condition.
void PostNull(const std::shared_ptr<Queue>& q);
// Cancels every open popup menu (TrackPopupMenu returns as if the person clicked beside it) and, while
// ending, every later one at once; false asks again. Part of EndMessageBoxes.
void EndPopupMenus(bool ending);
// Finishes a sent message with its result and wakes its sender. m is not touched afterwards.
void Complete(SentMessage* m, LRESULT result);
// Marks windows of every thread as worth a look for painting: their visibility may have changed.
void HintPaintEverywhere(); // requires S().lock

struct WindowRec {
    HWND hwnd = 0;
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{}; // screen coordinates for top-level windows, parent-client coordinates for children
    HWND parent = 0, owner = 0;
    std::string text;
    DWORD threadId = 0;
    std::shared_ptr<Queue> queue; // its thread's; none for the desktop, whose procedure runs on any thread
    HMENU menu = 0;               // menu bar, or the id of a child window
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;
    HICON iconBig = 0, iconSmall = 0;
    bool needsPaint = false;
    // Bumped by every invalidation and every BeginPaint, so a paint's end can tell whether it saw them all.
    std::uint32_t paintEpoch = 0;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    std::uint64_t z = 0;
    std::vector<DrawOp> lastPaint;
};

// Marks a window as needing a paint; the caller also sets its queue's paintHint. Requires S().lock.
inline void MarkForPaint(WindowRec& w) {
    w.needsPaint = true;
    ++w.paintEpoch;
}

struct ClassRec {
    std::string name;
    WNDPROC proc;
    HICON icon;
    HINSTANCE instance;
};

struct MenuItem {
    UINT id = 0;
    std::string text;
    UINT state = 0; // MF_CHECKED | MF_GRAYED | MF_DISABLED | MFS_DEFAULT
    bool separator = false;
    HMENU submenu = 0;
};

struct MenuRec {
    bool popup = true;
    std::vector<MenuItem> items;
};

struct DeviceContext {
    HWND hwnd;
    std::vector<DrawOp> ops;
};

struct State {
    std::mutex lock;
    std::map<HWND, WindowRec> windows;
    // Changes, under lock, whenever a window goes or its procedure changes: what a thread remembers of a
    // window (its thread, queue and procedure) holds while this has not changed.
    std::atomic<std::uint64_t> windowsGeneration{0};
    std::map<std::string, ClassRec> classes; // upper-cased names
    std::map<HMENU, MenuRec> menus;
    std::map<HDC, DeviceContext> dcs;
    std::map<std::string, UINT> registeredMessages; // upper-cased names
    std::map<int, HICON> iconsByResource;
    std::map<HICON, IconInfo> icons;
    std::map<DWORD, std::shared_ptr<Queue>> queues;  // of living threads
    std::vector<std::shared_ptr<Queue>> endedQueues; // kept, never freed: see Queue
    HWND nextHwnd = 0x00010010;
    HMENU nextMenu = 0x00020010;
    HDC nextDc = 0x00030010;
    HICON nextIcon = 0x00040010;
    UINT nextRegistered = 0xC000;
    std::uint64_t nextZ = 1;
    HWND foreground = 0, active = 0;
    POINT cursor{0, 0};
    int screenWidth = 1280, screenHeight = 800;
    RECT workArea{0, 0, 1280, 770};
    int minAnimate = 1;
    HWND desktop = 0;
};

State& S();
std::shared_ptr<Queue> QueueOf(DWORD threadId); // requires S().lock
std::shared_ptr<Queue> CurrentQueue();
WindowRec* Find(HWND hwnd); // requires S().lock
// Find, and when there is no such window ERROR_INVALID_WINDOW_HANDLE as Windows sets it; requires S().lock.
WindowRec* FindOrFail(HWND hwnd);

// S().lock held for its lifetime, with the window's record: the guard of a call that fails on a bad handle.
class LockedWindow {
public:
    explicit LockedWindow(HWND hwnd) : hold_(S().lock), rec_(FindOrFail(hwnd)) {}
    LockedWindow(const LockedWindow&) = delete;
    LockedWindow& operator=(const LockedWindow&) = delete;
    explicit operator bool() const { return rec_ != nullptr; }
    WindowRec* operator->() const { return rec_; }
    WindowRec& operator*() const { return *rec_; }

private:
    std::lock_guard<std::mutex> hold_;
    WindowRec* rec_;
};
std::string Upper(std::string s);
void NotifyScreen();
RECT ScreenRect(const WindowRec& w); // requires S().lock
// Every top-level window but the desktop, as broadcasts reach them; requires S().lock.
std::vector<HWND> TopLevelWindowsLocked();
void Insets(DWORD style, DWORD exStyle, RECT* insets);
// Registers the classes every program has (dialogs, buttons, static texts) once; requires S().lock.
void EnsureBuiltinClasses();
// The window and every parent or owner above it are visible; requires S().lock.
bool VisibleChain(HWND hwnd);

} // namespace platform::detail
