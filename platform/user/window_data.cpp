// A window's data and the searches over windows: window longs, its text and class name, finding and
// enumerating windows, the thread that owns one.
//
// Threads: any thread may call these; they hold S().lock only while they read or write the records, and an
// enumeration calls its callback after letting it go (state.h).
#include "platform/user/state.h"

#include <algorithm>
#include <cstring>

using namespace platform;
using namespace platform::detail;

// Reads and writes single fields of a window record and answers lookups over the map of records.
// The getters find the record under S().lock and copy the value out, so callers get no pointer
// into it. The setters change the record inside a braced block, which ends the lock before
// NotifyScreen is called. The enumerations are split the same way: handles are gathered under the
// lock, then the callback runs without it and may itself call functions that lock. The LONG forms
// and FindWindowA only forward to the fuller functions.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    LockedWindow w(hwnd);
    if (!w)
        return 0;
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

// Returns the previous value, so 0 can mean a failure or that the field held 0. These are plain
// writes to the record: unlike ShowWindow, changing WS_VISIBLE here sends the window no message.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    LONG_PTR old = 0;
    bool visibilityChanged = false;
    {
        LockedWindow w(hwnd);
        if (!w)
            return 0;
        switch (index) {
        case GWL_STYLE:
            old = static_cast<LONG_PTR>(w->style);
            // XOR leaves the bits that differ: 0x50000000 replaced by 0x40000000 gives 0x10000000,
            // which is WS_VISIBLE, so painting is hinted and the screen is told.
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
            // DestroyWindow moves the same counter when it erases a record, so a changed value
            // tells a reader that a procedure or window it remembered may be out of date.
            S().windowsGeneration.fetch_add(1, std::memory_order_release);
            break;
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_HWNDPARENT:
            old = static_cast<LONG_PTR>(w->owner);
            // This index works on the owner; w->parent is changed by SetParent.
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
    // Style bits pass through DWORD so that a set top bit is not sign-extended: 0x80000000 stays
    // 0x80000000 in a 64-bit LONG_PTR. Other indexes keep their sign, so -1 stays -1.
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
    // One byte is kept for the terminator: "Notepad" with max 5 copies 4 bytes, giving "Note" and
    // a return of 4.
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
        // Written straight to the record rather than by sending WM_SETTEXT, because DefWindowProcA
        // answers that message by calling this function.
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
    // With childAfter given, entries are skipped up to and including it; if it is not in the map,
    // nothing matches and the result is 0.
    bool started = childAfter == 0;
    for (auto& [h, w] : S().windows) {
        if (!started) {
            started = h == childAfter;
            continue;
        }
        if (h == S().desktop)
            continue;
        // Without a parent argument, a window lacking WS_CHILD counts as top-level even if its
        // parent field is set.
        HWND p = (w.style & WS_CHILD) ? w.parent : 0;
        if (parent ? w.parent != parent : p != 0)
            continue;
        // Class names match without regard to case, window text only exactly; a null argument
        // matches any window.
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
    // The handles are a snapshot, so a callback may create or destroy windows without disturbing
    // the loop, but a later handle may be gone by its turn.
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
            // Taken from the back, so the last child found is expanded first: if A and B are
            // children of the parent, with A1 under A and B1 under B, the order is A, B, B1, A1.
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
