// Showing and placing windows: visibility, enabling, painting requests, rectangles, position and z-order,
// parents, the foreground and active windows, screen coordinates, and the snapshot a screen draws.
//
// Threads: any thread may call these. Each changes the records under S().lock, then sends the window's
// notifications (WM_SHOWWINDOW, WM_SIZE, WM_MOVE) and tells the screen after letting it go (state.h).
#include "platform/user/state.h"

#include <algorithm>

using namespace platform;
using namespace platform::detail;

// Changes how and where windows show by editing style bits, rectangles, parents and z numbers in
// their records. The larger operations go in two steps: the record is changed under S().lock while
// local flags note what really differed, then messages and NotifyScreen follow from those flags
// once the lock is released. SetWindowPos hands showing and hiding on to ShowWindow, and
// MoveWindow is a narrow call of SetWindowPos. Z numbers come from the shared counter S().nextZ,
// so a later one lies higher, and SnapshotWindows turns them into the drawing order. Window and
// client rectangles are tied together by Insets, the frame widths for a style.
BOOL IsWindowVisible(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    return VisibleChain(hwnd) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w && (w->style & WS_MINIMIZE) ? TRUE : FALSE;
}

// Looks at the window's own bit only; a disabled parent does not make its children report as
// disabled.
BOOL IsWindowEnabled(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// Returns whether the window was disabled before the call, not whether the call worked.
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
    // Nothing changed if it was disabled and is being disabled, or enabled and being enabled;
    // WM_ENABLE is sent for real changes only.
    if (wasDisabled == !enable)
        return wasDisabled;
    SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

// Returns whether the window had WS_VISIBLE before the call. The flags taken before and after the
// switch decide which messages follow, so repeating a command that changes nothing sends none.
BOOL ShowWindow(HWND hwnd, int cmd) {
    bool wasVisible, nowVisible, wasIconic, nowIconic;
    {
        LockedWindow w(hwnd);
        if (!w)
            return FALSE;
        wasVisible = (w->style & WS_VISIBLE) != 0;
        wasIconic = (w->style & WS_MINIMIZE) != 0;
        switch (cmd) {
        case SW_HIDE:
            w->style &= ~WS_VISIBLE;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            // A minimized window keeps WS_VISIBLE, so IsIconic and not the visible bit tells it
            // from a normal one.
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
            // The minimized and maximized bits are left alone here, so showing a hidden minimized
            // window brings it back minimized.
            w->style |= WS_VISIBLE;
            break;
        }
        nowVisible = (w->style & WS_VISIBLE) != 0;
        nowIconic = (w->style & WS_MINIMIZE) != 0;
        // Children never become the active or foreground window through this function, and the
        // no-activate commands leave both as they were.
        if (nowVisible && cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE &&
            !(w->style & WS_CHILD))
            S().active = S().foreground = hwnd;
    }
    if (wasVisible != nowVisible)
        SendMessageA(hwnd, WM_SHOWWINDOW, nowVisible ? TRUE : FALSE, 0);
    if (wasIconic != nowIconic) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        // The client width goes in the low word and the height in the high word: 400 by 300 gives
        // 0x012C0190.
        SendMessageA(hwnd, WM_SIZE, nowIconic ? 1 /* SIZE_MINIMIZED */ : 0 /* SIZE_RESTORED */,
                     MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)));
    }
    if (wasVisible != nowVisible || wasIconic != nowIconic) {
        // Marked after the messages: on another thread's window they are handled once a paint the owner
        // may be in has ended, whose BeginPaint would otherwise validate this change unpainted.
        {
            std::lock_guard<std::mutex> hold(S().lock);
            // Looked up again because a handler of the messages above may have destroyed the
            // window, or hidden it, which the style test below catches.
            WindowRec* w = Find(hwnd);
            if (w && nowVisible && (w->style & WS_VISIBLE))
                MarkForPaint(*w);
            HintPaintEverywhere(); // this window and any child of it, on whichever thread
        }
        NotifyScreen();
    }
    return wasVisible ? TRUE : FALSE;
}

// Sends WM_PAINT directly instead of waiting for the message loop, but only if a paint is due and
// the window can be seen; TRUE just means the window exists.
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

// The rectangle and erase arguments are ignored: the whole window is marked for painting.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        WindowRec* w = Find(hwnd);
        if (!w)
            return FALSE;
        MarkForPaint(*w);
        // The shared pointer keeps the queue alive after the lock is gone, when Poke uses it. It
        // can be null, since the desktop's record is made without a queue.
        q = w->queue;
        if (q)
            q->paintHint.store(true, std::memory_order_release);
    }
    if (q)
        Poke(q);
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    LockedWindow w(hwnd);
    if (!w || !rect)
        return FALSE;
    *rect = ScreenRect(*w);
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    LockedWindow w(hwnd);
    if (!w || !rect)
        return FALSE;
    RECT in;
    Insets(w->style, w->exStyle, &in);
    // Clamped at 0 for windows smaller than their frame: a width of 10 with insets of 8 on both
    // sides would otherwise give -6.
    LONG width = std::max<LONG>(0, w->rect.right - w->rect.left - in.left - in.right);
    LONG height = std::max<LONG>(0, w->rect.bottom - w->rect.top - in.top - in.bottom);
    *rect = RECT{0, 0, width, height};
    return TRUE;
}

// The reverse of GetClientRect: the wanted client area grows outwards by the same Insets. The menu
// argument is ignored, so no room is added for a menu.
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
    // SW_HIDE is 0, so -1 stands for no change of visibility.
    int show = -1;
    {
        LockedWindow w(hwnd);
        if (!w)
            return FALSE;
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE)) {
            moved = r.left != x || r.top != y;
            // Moving keeps the size and sizing keeps the corner: {10,20,110,70} moved to 30,40
            // becomes {30,40,130,90}, and then sized to 200 by 80 becomes {30,40,230,120}.
            r = RECT{x, y, x + (r.right - r.left), y + (r.bottom - r.top)};
        }
        if (!(flags & SWP_NOSIZE)) {
            sized = (r.right - r.left) != cx || (r.bottom - r.top) != cy;
            r.right = r.left + cx;
            r.bottom = r.top + cy;
        }
        w->rect = r;
        if (!(flags & SWP_NOZORDER)) {
            // Topmost is only a style bit here; SnapshotWindows sorts by it before looking at z.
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
    // Delayed to this point because ShowWindow takes the lock itself. SW_SHOWNA shows the window
    // without making it active.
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
    // A child answers with its parent, any other window with its owner; 0 can mean there is none
    // or that hwnd is unknown.
    return (w->style & WS_CHILD) ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND newParent) {
    HWND old;
    {
        LockedWindow w(child);
        if (!w || (newParent && !FindOrFail(newParent)))
            return 0;
        old = w->parent ? w->parent : (S().desktop ? S().desktop : 0);
        // The desktop is stored as 0, because EnumWindows takes a parent of 0 as the mark of a
        // top-level window. WS_CHILD is not touched, so a caller who wants it changed must set the
        // style too.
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
        // Siblings are walked in handle order, not by z; upper_bound starts just past hwnd itself.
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
        // Sets both handles and raises the window, but sends no activation message.
        S().foreground = S().active = hwnd;
        w->z = S().nextZ++;
    }
    NotifyScreen();
    return TRUE;
}

HWND SetActiveWindow(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    HWND old = S().active;
    // An unknown handle leaves the active window as it was; the foreground window is not touched
    // in either case.
    if (Find(hwnd))
        S().active = hwnd;
    return old;
}

HWND GetActiveWindow() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().active;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !pt)
        return FALSE;
    RECT r = ScreenRect(*w);
    RECT in;
    Insets(w->style, w->exStyle, &in);
    // The client origin is the outer corner plus the left and top insets: with a corner at 100,100
    // and insets of 8 and 30, the point 5,5 becomes 113,135.
    pt->x += r.left + in.left;
    pt->y += r.top + in.top;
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

namespace platform {

// Returns copies, so the caller can draw from them without the lock. Hidden windows are included,
// with the VisibleChain result telling them apart.
std::vector<WindowInfo> SnapshotWindows() {
    std::lock_guard<std::mutex> hold(S().lock);
    std::vector<std::pair<std::pair<int, std::uint64_t>, WindowInfo>> order;
    for (auto& [h, w] : S().windows) {
        if ((w.style & WS_CHILD) || h == S().desktop)
            continue;
        WindowInfo info{h,       w.parent,  w.owner,   w.className, w.text,         ScreenRect(w),
                        w.style, w.exStyle, w.iconBig, w.iconSmall, VisibleChain(h)};
        // The pair sorts by topmost first and z second, so a topmost window with z 3, key (1,3),
        // still comes after an ordinary one with z 9, key (0,9).
        order.push_back({{(w.exStyle & WS_EX_TOPMOST) ? 1 : 0, w.z}, info});
    }
    std::sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<WindowInfo> out; // bottom first, topmost last
    for (auto& [key, info] : order)
        out.push_back(info);
    return out;
}

} // namespace platform
