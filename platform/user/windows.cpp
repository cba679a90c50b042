// Windows and classes: registration, creation and destruction, the desktop window and the default window
// procedure.
//
// Threads: any thread may call these; a window belongs to the thread that created it, whose queue gets what
// is sent to it. S().lock is held only around the records, never across a window procedure, the screen or a
// hook (state.h).
#include "platform/user/state.h"

#include <cstring>

using namespace platform;
using namespace platform::detail;

namespace {

// Keeps the class table and carries a window from creation to removal. CreateWindowExA copies the
// procedure from the class into a new record, puts the record in the map, runs the thread's hook
// and only then sends the creation messages, which may still refuse the window. DestroyWindow goes
// the other way, sending its messages while the record can still be found and erasing it last.
// DefWindowProcA supplies the default answers, many of them by calling the public functions, so it
// must be entered without S().lock held.
thread_local platform::CreateHook t_createHook = nullptr;
// Goes with t_createHook and counts only while that is set; using the hook clears the hook but not
// this pointer.
thread_local void* t_createContext = nullptr;

} // namespace

// Classes are stored under their upper-case name, so "Edit" and "EDIT" collide, while the record
// keeps the spelling given.
ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> hold(S().lock);
    // The built-in classes must be in the table before the lookup, or a clash with one of them
    // would go unnoticed.
    EnsureBuiltinClasses();
    std::string key = Upper(wc->lpszClassName);
    auto existing = S().classes.find(key);
    // A built-in class without behaviour of its own gives way to a control library's, as the system's
    // buttons do to a newer common controls library.
    bool bare = existing != S().classes.end() && existing->second.proc == &DefWindowProcA &&
                (key == "BUTTON" || key == "STATIC");
    if (existing != S().classes.end() && !bare) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    // Replacing a bare class affects later windows only, since existing ones carry their own copy
    // of the procedure.
    S().classes[key] = ClassRec{wc->lpszClassName, wc->lpfnWndProc, wc->hIcon, wc->hInstance};
    return static_cast<ATOM>(0xC000 + S().classes.size());
}

// Fills in the procedure, icon and name and leaves the other fields zero. The name is the caller's
// own pointer, so it lasts only as long as the caller's string.
BOOL GetClassInfoA(HINSTANCE, LPCSTR className, WNDCLASSA* wc) {
    std::lock_guard<std::mutex> hold(S().lock);
    EnsureBuiltinClasses();
    auto it = className ? S().classes.find(Upper(className)) : S().classes.end();
    if (it == S().classes.end()) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    std::memset(wc, 0, sizeof(*wc));
    wc->lpfnWndProc = it->second.proc;
    wc->hIcon = it->second.icon;
    wc->lpszClassName = className;
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    auto queue = CurrentQueue(); // the creating thread owns the window and gets a queue
    HWND hwnd = 0;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        EnsureBuiltinClasses();
        auto it = className ? S().classes.find(Upper(className)) : S().classes.end();
        if (it == S().classes.end()) {
            SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return 0;
        }
        if (parent && !FindOrFail(parent))
            return 0;
        // The default applies to the pair: y is ignored when x is CW_USEDEFAULT, and so is height
        // when width is.
        if (x == CW_USEDEFAULT) {
            x = 100;
            y = 100;
        }
        if (width == CW_USEDEFAULT) {
            width = 400;
            height = 300;
        }
        WindowRec w;
        hwnd = w.hwnd = S().nextHwnd;
        // Handles grow with each window, so walking the ordered map visits windows in order of
        // creation.
        S().nextHwnd += 2;
        w.className = it->second.name;
        w.proc = proc = it->second.proc;
        w.style = style;
        w.exStyle = exStyle;
        w.rect = RECT{x, y, x + width, y + height};
        if (style & WS_CHILD)
            w.parent = parent;
        else
            w.owner = parent; // a top-level window's "parent" argument names its owner
        w.text = windowName ? windowName : "";
        w.threadId = queue->threadId;
        w.queue = queue;
        w.menu = menu;
        w.z = S().nextZ++;
        if (style & WS_VISIBLE)
            MarkForPaint(w);
        if (w.needsPaint)
            queue->paintHint.store(true, std::memory_order_release);
        // From here other threads can find the window, and w has been moved from, so the steps
        // below use hwnd and the arguments.
        S().windows[hwnd] = std::move(w);
    }
    if (t_createHook) {
        auto hook = t_createHook;
        t_createHook = nullptr; // one window per hook: children created in WM_CREATE are not ours
        hook(hwnd, t_createContext);
    }
    // The fields run in CREATESTRUCTA's order, with height before width and y before x; the values
    // are those left after the defaults were filled in.
    CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    // WM_NCCREATE refuses with 0 and WM_CREATE with -1. After a refused WM_NCCREATE the second
    // message is not sent, but DestroyWindow still sends WM_DESTROY and WM_NCDESTROY.
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (style & WS_VISIBLE)
        NotifyScreen();
    return hwnd;
}

// Owned windows go first, then this window gets WM_DESTROY, then its children go, then it gets
// WM_NCDESTROY. A handler of WM_DESTROY can therefore still reach the children.
BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> owned, children;
    {
        LockedWindow w(hwnd);
        if (!w)
            return FALSE;
        // Handles are collected first because the recursive calls take the lock and erase from
        // this same map.
        for (auto& [h, other] : S().windows) {
            if (other.owner == hwnd && !(other.style & WS_CHILD))
                owned.push_back(h);
            if (other.parent == hwnd)
                children.push_back(h);
        }
    }
    for (HWND h : owned)
        DestroyWindow(h);
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    for (HWND h : children)
        DestroyWindow(h);
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    std::vector<SentMessage*> orphans;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        // A handler may have destroyed the window during the messages above; the work is then
        // already done.
        WindowRec* w = Find(hwnd);
        if (!w)
            return TRUE;
        if (auto& q = w->queue) {
            // The queue's lock is taken inside S().lock; code that needs both must keep this order
            // or risk a deadlock.
            std::lock_guard<std::mutex> qhold(q->lock);
            std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
            std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
            SentMessage* keep = nullptr;
            SentMessage* tail = nullptr;
            // Splits the list of sent messages in two, keeping the order of those that stay. With
            // A and C for this window and B for another, B becomes both head and tail while A and
            // C become orphans. The link to the next message is read first because a kept message
            // has its own link cleared.
            for (SentMessage* m = q->sentHead.load(std::memory_order_relaxed); m;) {
                SentMessage* next = m->next;
                if (m->hwnd == hwnd) {
                    orphans.push_back(m);
                } else {
                    m->next = nullptr;
                    (tail ? tail->next : keep) = m;
                    tail = m;
                }
                m = next;
            }
            q->sentTail = tail;
            q->sentHead.store(keep, std::memory_order_release);
        }
        if (S().foreground == hwnd)
            S().foreground = 0;
        if (S().active == hwnd)
            S().active = 0;
        S().windows.erase(hwnd);
        S().windowsGeneration.fetch_add(1, std::memory_order_release);
    }
    for (SentMessage* m : orphans) // a sender waiting on a destroyed window gets 0, as on Windows
        Complete(m, 0);
    NotifyScreen();
    return TRUE;
}

BOOL IsWindow(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    return Find(hwnd) != nullptr;
}

// Makes the desktop's record on first use, and again if it was destroyed. The record gets no queue
// and no messages are sent for it; its size is the screen size at that moment.
HWND GetDesktopWindow() {
    {
        std::lock_guard<std::mutex> hold(S().lock);
        if (S().desktop && Find(S().desktop))
            return S().desktop;
        EnsureBuiltinClasses();
        S().classes["#32769"] = ClassRec{"#32769", &DefWindowProcA, 0, 0};
        WindowRec w;
        w.hwnd = S().desktop = 0x00010010 - 2; // fixed, below every other window
        w.className = "#32769";
        w.proc = &DefWindowProcA;
        w.style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
        w.rect = RECT{0, 0, S().screenWidth, S().screenHeight};
        S().windows[w.hwnd] = w;
        return w.hwnd;
    }
}

// Calls the procedure directly on the calling thread, without going through the window's queue; a
// null procedure gives 0.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        // CreateWindowExA goes on only after a nonzero answer.
        return TRUE;
    case WM_SETICON: {
        HICON old = 0;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            WindowRec* w = Find(hwnd);
            if (!w)
                return 0;
            // Any value other than ICON_BIG selects the small icon. The slot is a reference into
            // the record, so it is used only while the lock is held.
            HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
            old = slot;
            slot = static_cast<HICON>(lParam);
        }
        NotifyScreen();
        return static_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return 0;
        return static_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
    }
    case WM_SETTEXT:
        return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXT:
        return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
        return GetWindowTextLengthA(hwnd);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // An empty paint still has to run this pair, because BeginPaint is what validates the
        // window.
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
        return 1;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off before comparing, so 0xF063 is handled as 0xF060.
        switch (wParam & 0xFFF0) {
        case 0xF020: // SC_MINIMIZE
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case 0xF120: // SC_RESTORE
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case 0xF060: // SC_CLOSE
            // Sent as a message rather than destroying at once, so the window's own procedure can
            // handle or refuse the close.
            SendMessageA(hwnd, WM_CLOSE, 0, 0);
            return 0;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

namespace platform {

// Replaces a hook still waiting on this thread; a null hook cancels it.
void SetThreadCreateHook(CreateHook hook, void* context) {
    t_createHook = hook;
    t_createContext = context;
}

} // namespace platform
