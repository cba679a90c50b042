/*
 * Holds the notification-area icons and the taskbar's windows in one locked record and answers the
 * shell calls from it. A request changes the icon list under the lock, then, with the lock
 * released, has the taskbar's thread lay its windows out again and calls the observers. The icon
 * list doesn't depend on that thread: without a taskbar icons are still added and removed, and the
 * layout step does nothing. The lock is not recursive, so it has to be free before an observer
 * runs or a message is sent to the taskbar.
 */
#include "platform/shell/taskbar.h"

#include "platform/kernel/thread_name.h"
#include "platform/user/screen.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace platform::shell {
namespace {

// Sent, not posted, so the sender goes on with the new layout in place; kDestroyAll is posted and
// followed by a join.
constexpr UINT kRelayout = WM_USER + 1;
constexpr UINT kDestroyAll = WM_USER + 2;
constexpr int kClockWidth = 60;
constexpr int kIconSlot = 24;
constexpr int kNotifyPadding = 8;

// All members are read and written under lock, the thread handle included.
struct Shell {
    std::mutex lock;
    std::vector<TrayIcon> icons;
    std::function<void()> observer;
    std::map<int, std::function<void()>> observers;
    int nextObserver = 1;
    bool fail = false;
    bool recording = false;
    bool appBarOverride = false;
    APPBARDATA appBar{};
    std::vector<NotifyRequest> recorded;
    // The taskbar's thread and windows.
    std::thread thread;
    // Keeps its old value after the thread ends, so it only means something while thread is
    // joinable.
    DWORD threadId = 0;
    HWND bar = 0, notify = 0, clock = 0;
    // True from the moment the window handles are published until the message loop has ended.
    bool running = false;
    unsigned starts = 0;
};

Shell& G() {
    static auto* shell = new Shell(); // outlives statics: the taskbar thread may run to the end
    return *shell;
}

// Copies the callbacks under the lock and runs them after it, so an observer may read the icons or
// remove itself without a deadlock. The single observer goes first, the numbered ones follow in
// ascending order. One removed while this runs can still be called once from the copy.
void Notify() {
    std::function<void()> observer;
    std::vector<std::function<void()>> more;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        observer = G().observer;
        for (auto& [id, o] : G().observers)
            more.push_back(o);
    }
    if (observer)
        observer();
    for (auto& o : more)
        o();
}

// Lays the windows out from the screen size and the icon count; runs on the taskbar's thread.
void Layout() {
    HWND bar, notify, clock;
    std::size_t count;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        bar = G().bar;
        notify = G().notify;
        clock = G().clock;
        count = G().icons.size();
    }
    // The handle is 0 before the taskbar's thread has published its windows and again after its
    // loop ends.
    if (!bar)
        return;
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    // With 3 icons this is 8 + 24 * 3 + 60 = 140. On a screen 1024 wide the area then starts at
    // 1024 - 140 - 2 = 882, and the clock at 140 - 60 = 80 inside it.
    int notifyWidth = kNotifyPadding + kIconSlot * static_cast<int>(count) + kClockWidth;
    MoveWindow(bar, 0, height - kTaskbarHeight, width, kTaskbarHeight, FALSE);
    // Children are placed in their parent's client coordinates; the taskbar has no frame.
    MoveWindow(notify, width - notifyWidth - 2, 2, notifyWidth, kTaskbarHeight - 4, FALSE);
    MoveWindow(clock, notifyWidth - kClockWidth, 0, kClockWidth, kTaskbarHeight - 4, FALSE);
}

// Shared by all three window classes, though both private messages are addressed to the bar alone.
LRESULT TaskbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRelayout) {
        Layout();
        return 1;
    }
    if (message == kDestroyAll) {
        // The child windows go with the bar; the quit message then ends the loop in RunTaskbar,
        // which clears the handles.
        DestroyWindow(hwnd);
        PostQuitMessage(0);
        return 1;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void RegisterClasses() {
    for (const char* name : {"Shell_TrayWnd", "TrayNotifyWnd", "TrayClockWClass"}) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &TaskbarProc;
        wc.lpszClassName = name;
        RegisterClassA(&wc); // fails harmlessly when registered already
    }
}

// The three pointers refer to locals of StartTaskbar. They are valid only until started is set and
// readyLock released, so nothing after that block may touch them.
void RunTaskbar(std::mutex* readyLock, std::condition_variable* ready, bool* started) {
    NameCurrentThread("taskbar");
    RegisterClasses();
    HWND bar = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, "Shell_TrayWnd", "", WS_POPUP | WS_VISIBLE,
                               0, 0, 0, 0, 0, 0, 0, nullptr);
    HWND notify =
        CreateWindowExA(0, "TrayNotifyWnd", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, bar, 0, 0, nullptr);
    HWND clock =
        CreateWindowExA(0, "TrayClockWClass", "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, notify, 0, 0, nullptr);
    {
        // The handles, thread id and running flag change in one hold, so no reader sees a running
        // taskbar without its windows.
        std::lock_guard<std::mutex> hold(G().lock);
        G().bar = bar;
        G().notify = notify;
        G().clock = clock;
        G().threadId = GetCurrentThreadId();
        G().running = true;
        ++G().starts;
    }
    // Comes before the start is signalled, so whoever waits in StartTaskbar finds the windows
    // already placed.
    Layout();
    {
        std::lock_guard<std::mutex> hold(*readyLock);
        *started = true;
        // Notifying under the lock keeps the waiter from returning and destroying the condition
        // variable while it is still in use here.
        ready->notify_all();
    }
    MSG msg;
    // Both WM_QUIT (0) and an error (negative) end the loop.
    while (GetMessageA(&msg, 0, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    std::lock_guard<std::mutex> hold(G().lock);
    G().bar = G().notify = G().clock = 0;
    G().running = false;
}

// Takes the handle under the lock but sends without it: Layout needs the same lock on the
// taskbar's thread, and the sender would wait for it forever.
void Relayout() {
    HWND bar;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        bar = G().bar;
    }
    if (bar)
        SendMessageA(bar, kRelayout, 0, 0);
}

// Must not be called on the taskbar's own thread, which cannot join itself. Moving the handle out
// under the lock leaves G().thread empty, so a second stop has nothing to join and a later start
// may launch a new thread.
void StopTaskbar() {
    std::thread thread;
    HWND bar;
    DWORD threadId;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        thread = std::move(G().thread);
        bar = G().bar;
        threadId = G().threadId;
    }
    if (thread.joinable() && !(bar && PostMessageA(bar, kDestroyAll, 0, 0)))
        PostThreadMessageA(threadId, WM_QUIT, 0, 0); // its windows are gone already
    // Joined without the lock, because the thread takes it once more to clear its handles.
    if (thread.joinable())
        thread.join();
}

bool SameIcon(const TrayIcon& icon, HWND hwnd, UINT id) {
    return icon.hwnd == hwnd && icon.id == id;
}

} // namespace

// Returns once the windows exist and are laid out. If a thread is there already it returns at
// once, without waiting for it or calling the observers.
void StartTaskbar() {
    std::mutex readyLock;
    std::condition_variable ready;
    bool started = false;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        if (G().thread.joinable())
            return;
        G().thread = std::thread(RunTaskbar, &readyLock, &ready, &started);
    }
    std::unique_lock<std::mutex> hold(readyLock);
    // The predicate covers a thread that signalled before this wait began.
    ready.wait(hold, [&] { return started; });
    hold.unlock();
    Notify();
}

bool TaskbarRunning() {
    std::lock_guard<std::mutex> hold(G().lock);
    return G().running;
}

void SetDesktopSize(int width, int height) {
    // A height of 30 would leave no work area above the bar, so such sizes are ignored and the old
    // ones stay.
    if (width <= 0 || height <= kTaskbarHeight)
        return;
    // The size is set before Relayout because Layout reads the screen metrics. For 800 by 600 with
    // a running taskbar the work area ends at 570.
    platform::SetScreenSize(width, height);
    bool running = TaskbarRunning();
    // Without a taskbar the whole screen is work area.
    platform::SetWorkArea(RECT{0, 0, width, running ? height - kTaskbarHeight : height});
    Relayout();
    Notify();
}

std::vector<TrayIcon> TrayIcons() {
    std::lock_guard<std::mutex> hold(G().lock);
    return G().icons;
}

TaskbarLayout GetTaskbarLayout() {
    TaskbarLayout layout{};
    HWND bar, notify, clock;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        layout.running = G().running;
        layout.starts = G().starts;
        bar = G().bar;
        notify = G().notify;
        clock = G().clock;
    }
    // The rectangles stay all zero when no taskbar runs; starts is filled in either way.
    if (!layout.running)
        return layout;
    GetWindowRect(bar, &layout.bar);
    GetWindowRect(notify, &layout.notify);
    GetWindowRect(clock, &layout.clock);
    return layout;
}

bool TrayIconMouse(HWND hwnd, UINT id, UINT mouseMessage, POINT at) {
    if (mouseMessage < WM_MOUSEFIRST || mouseMessage > WM_MOUSELAST)
        return false;
    // Stays 0 for an icon without callbacks, which then gets neither a cursor move nor a message.
    UINT callback = 0;
    bool gone = false;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        auto& icons = G().icons;
        auto it = std::find_if(icons.begin(), icons.end(), [&](auto& i) { return SameIcon(i, hwnd, id); });
        if (it == icons.end())
            return false;
        gone = !IsWindow(hwnd);
        if (gone)
            icons.erase(it);
        else
            callback = it->callbackMessage;
    }
    // The icon was erased under the lock; the layout and the observers need it released.
    if (gone) {
        Relayout();
        Notify();
        return false;
    }
    if (!callback)
        return false;
    // Moved before the post, so a handler that asks for the cursor position finds the point of the
    // action.
    SetCursorPos(at.x, at.y);
    return PostMessageA(hwnd, callback, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

void SetTaskbarObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().observer = std::move(observer);
}

// Numbers count up from 1 and are not handed out again after a removal, so removing twice cannot
// hit another observer.
int AddTaskbarObserver(std::function<void()> observer) {
    std::lock_guard<std::mutex> hold(G().lock);
    int id = G().nextObserver++;
    G().observers[id] = std::move(observer);
    return id;
}

void RemoveTaskbarObserver(int id) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().observers.erase(id);
}

// The icon list stays as it is while this is on, and refused requests are still recorded.
void SetRequestsFail(bool fail) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().fail = fail;
}

// The icons go after the old thread has ended and before a new one starts, so the first layout
// counts none. A taskbar that wasn't running stays down, but the icons are dropped and the message
// is posted all the same.
void RestartTaskbar() {
    bool wasRunning = TaskbarRunning();
    StopTaskbar();
    {
        std::lock_guard<std::mutex> hold(G().lock);
        G().icons.clear();
    }
    if (wasRunning)
        StartTaskbar();
    std::vector<HWND> top;
    // The windows are collected first and posted to afterwards, outside the enumeration.
    EnumWindows(
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&top));
    HWND bar;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        bar = G().bar;
    }
    UINT created = RegisterWindowMessageA("TaskbarCreated");
    for (HWND h : top)
        if (h != bar)
            PostMessageA(h, created, 0, 0);
    Notify();
}

void ResetShellForTesting() {
    // Stopped before the lock is taken, since the ending thread needs it.
    StopTaskbar();
    std::lock_guard<std::mutex> hold(G().lock);
    G().icons.clear();
    G().fail = false;
    G().observer = nullptr;
    G().recording = false;
    G().recorded.clear();
    G().appBarOverride = false;
}

void SetAppBarAnswerForTesting(bool answer, UINT edge, RECT bar) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().appBarOverride = answer;
    G().appBar.uEdge = edge;
    G().appBar.rc = bar;
}

// Turning recording off clears the list too, so read it before that.
void RecordRequests(bool on) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().recording = on;
    G().recorded.clear();
}

std::vector<NotifyRequest> RecordedRequests() {
    std::lock_guard<std::mutex> hold(G().lock);
    return G().recorded;
}

} // namespace platform::shell

using namespace platform::shell;

namespace {

// Applies one request to the icon list; requires the shell's lock.
BOOL ApplyLocked(DWORD message, const NOTIFYICONDATAA* data) {
    // Tested before anything else, so a forced failure changes nothing.
    if (G().fail)
        return FALSE;
    auto& icons = G().icons;
    auto it =
        std::find_if(icons.begin(), icons.end(), [&](auto& i) { return SameIcon(i, data->hWnd, data->uID); });
    // Fields whose flag is missing keep their value: a modify with NIF_TIP alone leaves the image
    // and the callback message as they were.
    auto apply = [&](TrayIcon& icon) {
        if (data->uFlags & NIF_MESSAGE)
            icon.callbackMessage = data->uCallbackMessage;
        if (data->uFlags & NIF_ICON)
            icon.icon = data->hIcon;
        if (data->uFlags & NIF_TIP) // at most 63 bytes: the last byte of the field is always the end
            icon.tip.assign(data->szTip, strnlen(data->szTip, sizeof(data->szTip) - 1));
    };
    switch (message) {
    case NIM_ADD: {
        // A window and id pair names one icon, so adding it twice is refused rather than taken as
        // a change.
        if (it != icons.end())
            return FALSE;
        TrayIcon icon{data->hWnd, data->uID, 0, 0, {}};
        apply(icon);
        icons.push_back(icon);
        break;
    }
    case NIM_MODIFY:
        if (it == icons.end())
            return FALSE;
        apply(*it);
        break;
    case NIM_DELETE:
        if (it == icons.end())
            return FALSE;
        icons.erase(it);
        break;
    default:
        return FALSE;
    }
    return TRUE;
}

} // namespace

// A larger cbSize is accepted, but only the 88 bytes declared here are read.
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data) {
    if (!data || data->cbSize < sizeof(NOTIFYICONDATAA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BOOL done;
    {
        // Applying and recording share one hold, so the record keeps the order in which requests
        // took effect, refused ones included.
        std::lock_guard<std::mutex> hold(G().lock);
        done = ApplyLocked(message, data);
        if (G().recording)
            G().recorded.push_back(NotifyRequest{message, *data, done});
    }
    if (!done)
        return FALSE;
    if (message != NIM_MODIFY)
        Relayout(); // the notification area grows or shrinks with its icons
    Notify();
    return TRUE;
}

// The size must match exactly here. A test's answer comes first and works without a running
// taskbar; only uEdge and rc are written.
UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data) {
    if (message != ABM_GETTASKBARPOS || !data || data->cbSize != sizeof(APPBARDATA))
        return 0;
    {
        std::lock_guard<std::mutex> hold(G().lock);
        if (G().appBarOverride) {
            data->uEdge = G().appBar.uEdge;
            data->rc = G().appBar.rc;
            return 1;
        }
    }
    // Called with the lock released, since it takes the lock itself.
    TaskbarLayout layout = GetTaskbarLayout();
    if (!layout.running)
        return 0;
    data->rc = layout.bar;
    data->uEdge = ABE_BOTTOM;
    return 1;
}
