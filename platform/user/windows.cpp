// Windows and classes: creation and destruction, showing and placing, window queries and the default window
// procedure.
#include "platform/user/state.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace platform;
using namespace platform::detail;

namespace {

thread_local platform::CreateHook t_createHook = nullptr;
thread_local void* t_createContext = nullptr;

void EnsureBuiltinClasses() {
    // requires S().lock
    auto& classes = S().classes;
    if (!classes.count("#32770"))
        classes["#32770"] = ClassRec{"#32770", &DefDlgProcA, 0, 0};
    if (!classes.count("BUTTON"))
        classes["BUTTON"] = ClassRec{"Button", &DefWindowProcA, 0, 0};
    if (!classes.count("STATIC"))
        classes["STATIC"] = ClassRec{"Static", &DefWindowProcA, 0, 0};
}

bool VisibleChain(HWND hwnd) {
    // requires S().lock
    for (int depth = 0; hwnd && depth < 64; ++depth) {
        WindowRec* w = Find(hwnd);
        if (!w || !(w->style & WS_VISIBLE))
            return false;
        hwnd = (w->style & WS_CHILD) ? w->parent : w->parent; // a parent of any kind must be visible
    }
    return true;
}

} // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> hold(S().lock);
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
    S().classes[key] = ClassRec{wc->lpszClassName, wc->lpfnWndProc, wc->hIcon, wc->hInstance};
    return static_cast<ATOM>(0xC000 + S().classes.size());
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!className || !S().classes.erase(Upper(className))) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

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
        if (parent && !Find(parent)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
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
        w.needsPaint = (style & WS_VISIBLE) != 0;
        if (w.needsPaint)
            queue->paintHint.store(true, std::memory_order_release);
        S().windows[hwnd] = std::move(w);
    }
    if (t_createHook) {
        auto hook = t_createHook;
        t_createHook = nullptr; // one window per hook: children created in WM_CREATE are not ours
        hook(hwnd, t_createContext);
    }
    CREATESTRUCTA cs{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                     windowName, className, exStyle};
    if (!SendMessageA(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (style & WS_VISIBLE)
        NotifyScreen();
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    std::vector<HWND> owned, children;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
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
        WindowRec* w = Find(hwnd);
        if (!w)
            return TRUE;
        if (auto& q = w->queue) {
            std::lock_guard<std::mutex> qhold(q->lock);
            std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
            std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
            SentMessage* keep = nullptr;
            SentMessage* tail = nullptr;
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
        if (S().focus == hwnd)
            S().focus = 0;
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

BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    return VisibleChain(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable)
            w->style &= ~WS_DISABLED;
        else
            w->style |= WS_DISABLED;
    }
    if (wasDisabled == !enable)
        return wasDisabled;
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    bool wasVisible, nowVisible, wasIconic, nowIconic;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        wasVisible = (w->style & WS_VISIBLE) != 0;
        wasIconic = (w->style & WS_MINIMIZE) != 0;
        switch (cmd) {
        case SW_HIDE:
            w->style &= ~WS_VISIBLE;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            w->style |= WS_VISIBLE | WS_MINIMIZE;
            w->style &= ~WS_MAXIMIZE;
            break;
        case SW_SHOWMAXIMIZED:
            w->style |= WS_VISIBLE | WS_MAXIMIZE;
            w->style &= ~WS_MINIMIZE;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
            w->style |= WS_VISIBLE;
            w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
            break;
        default: // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
            w->style |= WS_VISIBLE;
            break;
        }
        nowVisible = (w->style & WS_VISIBLE) != 0;
        nowIconic = (w->style & WS_MINIMIZE) != 0;
        if (nowVisible && (!wasVisible || wasIconic != nowIconic))
            w->needsPaint = true;
        if (wasVisible != nowVisible || wasIconic != nowIconic)
            HintPaintEverywhere(); // this window and any child of it, on whichever thread
        if (nowVisible && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
            !(w->style & WS_CHILD))
            S().active = S().foreground = hwnd;
    }
    if (wasVisible != nowVisible)
        SendMessageA(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
    if (wasIconic != nowIconic) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        SendMessageA(hwnd, WM_SIZE, nowIconic ? 1 /* SIZE_MINIMIZED */ : 0 /* SIZE_RESTORED */,
                     MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
    }
    if (wasVisible != nowVisible || wasIconic != nowIconic)
        NotifyScreen();
    return wasVisible ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND hwnd) {
    bool paint;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        paint = w->needsPaint && VisibleChain(hwnd);
    }
    if (paint)
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        w->needsPaint = true;
        q = w->queue;
        if (q)
            q->paintHint.store(true, std::memory_order_release);
    }
    if (q)
        Poke(q);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = ScreenRect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT in;
    Insets(w->style, w->exStyle, &in);
    LONG width = std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right);
    LONG height = std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
    *rect = RECT{0, 0, width, height};
    return TRUE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
    if (!rect)
        return FALSE;
    RECT in;
    Insets(style, exStyle, &in);
    rect->left -= in.left;
    rect->top -= in.top;
    rect->right += in.right;
    rect->bottom += in.bottom;
    return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
    bool moved = false, sized = false;
    int show = -1;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            moved = r.left != x || r.top != y;
            r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + cx;
            r.bottom = r.top + cy;
        }
        w->rect = r;
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            else if (insertAfter == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
            w->z = S().nextZ++;
        }
        if (flags & SWP_SHOWWINDOW)
            show = SW_SHOWNA;
        else if (flags & SWP_HIDEWINDOW)
            show = SW_HIDE;
    }
    if (moved)
        SendMessageA(hwnd, WM_MOVE, 0, 0);
    if (sized) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
    }
    if (show >= 0)
        ShowWindow(hwnd, show);
    NotifyScreen();
    return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(hwnd, 0, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND GetParent(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w)
        return 0;
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
    HWND old;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(child);
        if (!w || (newParent && !Find(newParent))) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        old = w->parent ? w->parent : (S().desktop ? S().desktop : 0);
        w->parent = newParent == S().desktop ? 0 : newParent;
        HintPaintEverywhere(); // a new parent may show or hide it
    }
    NotifyScreen();
    return old;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w)
        return 0;
    switch (cmd) {
    case GW_OWNER:
        return w->owner;
    case GW_CHILD:
        for (auto& [h, other] : S().windows)
            if (other.parent == hwnd)
                return h;
        return 0;
    case GW_HWNDNEXT: {
        auto it = S().windows.upper_bound(hwnd);
        for (; it != S().windows.end(); ++it)
            if (it->second.parent == w->parent)
                return it->first;
        return 0;
    }
    default:
        return 0;
    }
}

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

HWND GetForegroundWindow() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().foreground;
}

BOOL SetForegroundWindow(HWND hwnd) {
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        S().foreground = S().active = hwnd;
        w->z = S().nextZ++;
    }
    NotifyScreen();
    return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    HWND old = S().active;
    if (Find(hwnd))
        S().active = hwnd;
    return old;
}

HWND GetActiveWindow() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().active;
}

HWND SetFocus(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    HWND old = S().focus;
    S().focus = Find(hwnd) ? hwnd : 0;
    return old;
}

HWND GetFocus() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().focus;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA:
        return w->userData;
    case GWLP_HWNDPARENT:
        return static_cast<LONG_PTR>(w->owner);
    case GWLP_ID:
        return static_cast<LONG_PTR>(w->menu);
    case DWLP_MSGRESULT:
        return w->msgResult;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    bool visibilityChanged = false;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w->style);
            visibilityChanged = ((w->style ^ static_cast<DWORD>(value)) & WS_VISIBLE) != 0;
            w->style = static_cast<DWORD>(value);
            if (visibilityChanged)
                HintPaintEverywhere();
            break;
        case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(w->exStyle);
            w->exStyle = static_cast<DWORD>(value);
            break;
        case GWLP_WNDPROC:
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            S().windowsGeneration.fetch_add(1, std::memory_order_release);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_HWNDPARENT:
            old = static_cast<LONG_PTR>(w->owner);
            w->owner = static_cast<HWND>(value);
            break;
        case GWLP_ID:
            old = static_cast<LONG_PTR>(w->menu);
            w->menu = static_cast<HMENU>(value);
            break;
        case DWLP_MSGRESULT:
            old = w->msgResult;
            w->msgResult = value;
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    if (visibilityChanged || index == GWL_EXSTYLE)
        NotifyScreen();
    return old;
}

LONG GetWindowLongA(HWND hwnd, int index) {
    return static_cast<LONG>(GetWindowLongPtrA(hwnd, index));
}
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    LONG_PTR v = (index == GWL_STYLE || index == GWL_EXSTYLE)
                     ? static_cast<LONG_PTR>(static_cast<DWORD>(value))
                     : static_cast<LONG_PTR>(value);
    return static_cast<LONG>(SetWindowLongPtrA(hwnd, index, v));
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
    if (!buffer || max <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w) {
        buffer[0] = '\0';
        return 0;
    }
    int n = std::min<int>(static_cast<int>(w->text.size()), max - 1);
    std::memcpy(buffer, w->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

int GetWindowTextLengthA(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        w->text = text ? text : "";
    }
    NotifyScreen();
    return TRUE;
}

int GetClassNameA(HWND hwnd, LPSTR buffer, int max) {
    if (!buffer || max <= 0)
        return 0;
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w)
        return 0;
    int n = std::min<int>(static_cast<int>(w->className.size()), max - 1);
    std::memcpy(buffer, w->className.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName) {
    std::lock_guard<std::mutex> hold(S().lock);
    bool started = childAfter == 0;
    for (auto& [h, w] : S().windows) {
        if (!started) {
            started = h == childAfter;
            continue;
        }
        if (h == S().desktop)
            continue;
        HWND p = (w.style & WS_CHILD) ? w.parent : 0;
        if (parent ? w.parent != parent : p != 0)
            continue;
        if (className && Upper(className) != Upper(w.className))
            continue;
        if (windowName && w.text != windowName)
            continue;
        return h;
    }
    return 0;
}

HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
    return FindWindowExA(0, 0, className, windowName);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
    std::vector<HWND> top;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        for (auto& [h, w] : S().windows)
            if (!(w.style & WS_CHILD) && w.parent == 0 && h != S().desktop)
                top.push_back(h);
    }
    for (HWND h : top)
        if (!proc(h, param))
            break;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
    std::vector<HWND> all;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        // Children, grandchildren and so on, as Windows enumerates them.
        std::vector<HWND> frontier{parent};
        while (!frontier.empty()) {
            HWND p = frontier.back();
            frontier.pop_back();
            for (auto& [h, w] : S().windows)
                if (w.parent == p && h != p) {
                    all.push_back(h);
                    frontier.push_back(h);
                }
        }
    }
    for (HWND h : all)
        if (!proc(h, param))
            break;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (processId)
        *processId = w ? GetCurrentProcessId() : 0;
    return w ? w->threadId : 0;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !pt)
        return FALSE;
    RECT r = ScreenRect(*w);
    RECT in;
    Insets(w->style, w->exStyle, &in);
    pt->x += r.left + in.left;
    pt->y += r.top + in.top;
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !pt)
        return FALSE;
    RECT r = ScreenRect(*w);
    RECT in;
    Insets(w->style, w->exStyle, &in);
    pt->x -= r.left + in.left;
    pt->y -= r.top + in.top;
    return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!pt)
        return FALSE;
    *pt = S().cursor;
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    std::lock_guard<std::mutex> hold(S().lock);
    S().cursor = POINT{x, y};
    return TRUE;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETICON: {
        HICON old = 0;
        {
            std::lock_guard<std::mutex> hold(S().lock);
            WindowRec* w = Find(hwnd);
            if (!w)
                return 0;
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
        switch (wParam & 0xFFF0) {
        case 0xF020: // SC_MINIMIZE
            ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case 0xF120: // SC_RESTORE
            ShowWindow(hwnd, SW_RESTORE);
            return 0;
        case 0xF060: // SC_CLOSE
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

void SetThreadCreateHook(CreateHook hook, void* context) {
    t_createHook = hook;
    t_createContext = context;
}

std::vector<WindowInfo> SnapshotWindows() {
    std::lock_guard<std::mutex> hold(S().lock);
    std::vector<std::pair<std::pair<int, std::uint64_t>, WindowInfo>> order;
    for (auto& [h, w] : S().windows) {
        if ((w.style & WS_CHILD) || h == S().desktop)
            continue;
        WindowInfo info{h,       w.parent,  w.owner,   w.className, w.text,         ScreenRect(w),
                        w.style, w.exStyle, w.iconBig, w.iconSmall, VisibleChain(h)};
        order.push_back({{(w.exStyle & WS_EX_TOPMOST) ? 1 : 0, w.z}, info});
    }
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<WindowInfo> out; // bottom first, topmost last
    for (auto& [key, info] : order)
        out.push_back(info);
    return out;
}

} // namespace platform
