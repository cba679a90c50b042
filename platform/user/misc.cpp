// Icons, painting, system metrics and parameters, caption animation and message boxes.
#include "platform/kernel/resources.h"
#include "platform/user/window_manager.h"

#include <atomic>
#include <cstdio>

using namespace platform;
using namespace platform::detail;

// Accepts icons by numeric id only; a string name gives 0. The built-in ids 32512 to 32518 skip
// the resource check, so they load without an icon group behind them. The lookup runs before
// S().lock is taken, and a missing group fails before a handle is spent.
HICON LoadIconA(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name))
        return 0;
    int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(name));
    bool builtin = id >= 32512 && id <= 32518; // IDI_APPLICATION and the other system icons
    if (!builtin && !FindResource(ResourceType::IconGroup, id)) {
        SetLastError(1813); // ERROR_RESOURCE_TYPE_NOT_FOUND
        return 0;
    }
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().iconsByResource.find(id);
    if (it != S().iconsByResource.end())
        return it->second; // resource icons are shared: the same handle every time
    // The two maps are filled together: iconsByResource finds the handle for a repeated load,
    // while icons is what DrawIcon, DestroyIcon and GetIconInfo check a handle against.
    HICON h = S().nextIcon;
    S().nextIcon += 2;
    S().iconsByResource[id] = h;
    S().icons[h] = IconInfo{id};
    return h;
}

// Only reports whether the handle is known and removes nothing. Each handle made by LoadIconA is
// shared through iconsByResource, so erasing it would break other holders of the same icon.
BOOL DestroyIcon(HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().icons.count(icon) ? TRUE : FALSE; // shared icons stay
}

namespace platform {
bool GetIconInfo(HICON icon, IconInfo* info) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().icons.find(icon);
    if (it == S().icons.end())
        return false;
    if (info)
        *info = it->second;
    return true;
}

std::vector<DrawOp> LastPaint(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    return w ? w->lastPaint : std::vector<DrawOp>{};
}
} // namespace platform

// Opens a recording: the new DC starts with an empty list of ops, DrawIcon appends to it, and
// EndPaint hands it to the window. A null ps or unknown window returns 0 before needsPaint is
// touched, so the window still counts as needing paint.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    if (!w || !ps)
        return 0;
    w->needsPaint = false;
    HDC dc = S().nextDc;
    S().nextDc += 2;
    S().dcs[dc] = DeviceContext{hwnd, {}};
    *ps = PAINTSTRUCT{};
    ps->hdc = dc;
    RECT in;
    // The paint rectangle is the whole client area with its origin at 0,0, not just an invalid
    // part. A window from 100,50 to 400,250 with insets of 3 left, 3 right, 22 top and 3 bottom
    // gives 0,0,294,175.
    Insets(w->style, w->exStyle, &in);
    ps->rcPaint = RECT{0, 0, w->rect.right - w->rect.left - in.left - in.right,
                       w->rect.bottom - w->rect.top - in.top - in.bottom};
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!ps)
        return FALSE;
    auto it = S().dcs.find(ps->hdc);
    if (it == S().dcs.end())
        return FALSE;
    // The ops must be moved out before the DC is erased. If the window was destroyed during the
    // paint they are dropped, and the call still succeeds.
    if (WindowRec* w = Find(hwnd))
        w->lastPaint = std::move(it->second.ops);
    S().dcs.erase(it);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    HDC dc = S().nextDc;
    S().nextDc += 2;
    S().dcs[dc] = DeviceContext{hwnd, {}};
    return dc;
}

// Ops recorded on the DC go away with it; only EndPaint copies them to a window's lastPaint.
// Returns 0 for a DC that is not open.
int ReleaseDC(HWND, HDC hdc) {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().dcs.erase(hdc) ? 1 : 0;
}

// Draws no pixels: it records the icon and its position in the DC's list, after checking that both
// handles are live.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    std::lock_guard<std::mutex> hold(S().lock);
    auto it = S().dcs.find(hdc);
    if (it == S().dcs.end() || !S().icons.count(icon))
        return FALSE;
    it->second.ops.push_back(DrawOp{DrawOp::Kind::Icon, x, y, icon});
    return TRUE;
}

// Only the screen size comes from shared state; the other known metrics are fixed, and an index
// not listed gives 0.
int GetSystemMetrics(int index) {
    std::lock_guard<std::mutex> hold(S().lock);
    switch (index) {
    case SM_CXSCREEN:
        return S().screenWidth;
    case SM_CYSCREEN:
        return S().screenHeight;
    case SM_CYCAPTION:
        return 19;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 3;
    case SM_CXICON:
    case SM_CYICON:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT param, PVOID data, UINT) {
    switch (action) {
    case SPI_GETWORKAREA:
        if (!data)
            return FALSE;
        *static_cast<RECT*>(data) = GetWorkAreaRect();
        return TRUE;
    case SPI_SETWORKAREA:
        if (!data)
            return FALSE;
        SetWorkArea(*static_cast<RECT*>(data));
        return TRUE;
    case SPI_GETANIMATION: {
        auto* info = static_cast<ANIMATIONINFO*>(data);
        // The caller must fill in cbSize before the call, even when reading; a wrong size leaves
        // the structure untouched.
        if (!info || info->cbSize != sizeof(ANIMATIONINFO) || param != sizeof(ANIMATIONINFO))
            return FALSE;
        std::lock_guard<std::mutex> hold(S().lock);
        info->iMinAnimate = S().minAnimate;
        return TRUE;
    }
    case SPI_SETANIMATION: {
        auto* info = static_cast<ANIMATIONINFO*>(data);
        if (!info || info->cbSize != sizeof(ANIMATIONINFO))
            return FALSE;
        std::lock_guard<std::mutex> hold(S().lock);
        S().minAnimate = info->iMinAnimate;
        return TRUE;
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

BOOL DrawAnimatedRects(HWND hwnd, int idAni, const RECT* from, const RECT* to) {
    if (idAni != IDANI_CAPTION || !from || !to)
        return FALSE;
    GetScreen()->AnimateRects(hwnd, *from, *to);
    return TRUE;
}

namespace platform {

// Keeps the desktop window's rectangle in step with the metrics under one lock. The work area is
// separate and does not change here.
void SetScreenSize(int width, int height) {
    std::lock_guard<std::mutex> hold(S().lock);
    S().screenWidth = width;
    S().screenHeight = height;
    if (WindowRec* d = Find(S().desktop))
        d->rect = RECT{0, 0, width, height};
}

void SetWorkArea(const RECT& area) {
    std::vector<HWND> top;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        RECT& current = S().workArea;
        // Setting the same area again returns early, so windows get WM_SETTINGCHANGE only for a
        // real change.
        if (current.left == area.left && current.top == area.top && current.right == area.right &&
            current.bottom == area.bottom)
            return;
        current = area;
        // The handles are collected under the lock and the messages posted after it is released,
        // so PostMessageA never runs with S().lock held by this function.
        top = TopLevelWindowsLocked();
    }
    for (HWND h : top) // as the shell tells every top-level window
        PostMessageA(h, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
}

RECT GetWorkAreaRect() {
    std::lock_guard<std::mutex> hold(S().lock);
    return S().workArea;
}

} // namespace platform

namespace {

// Finds the button that the default-button bits select. MB_YESNO | MB_DEFBUTTON2 is 0x104: kind 4,
// index 1, so IDNO. With MB_DEFBUTTON3 the index is 2, past that type's two buttons, so it falls
// back to 0 and gives IDYES. The repeated entries in kButtons only pad the rows. An unknown type
// is treated as MB_OK.
int DefaultButton(UINT type) {
    static const int kButtons[6][3] = {{IDOK, IDOK, IDOK},           {IDOK, IDCANCEL, IDCANCEL},
                                       {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
                                       {IDYES, IDNO, IDNO},          {IDRETRY, IDCANCEL, IDCANCEL}};
    static const int kCount[6] = {1, 2, 3, 3, 2, 2};
    UINT kind = type & MB_TYPEMASK;
    if (kind > 5)
        kind = 0;
    int index = static_cast<int>((type & MB_DEFMASK) >> 8);
    if (index >= kCount[kind])
        index = 0;
    return kButtons[kind][index];
}

} // namespace

// Blocks until the screen answers, and returns the button. A null caption becomes "Error" and a
// null text becomes empty.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRequest request{owner, text ? text : "", caption ? caption : "Error", type,
                              DefaultButton(type)};
    struct Outcome {
        std::mutex lock;
        std::condition_variable cv;
        bool done = false;
        int button = 0;
    };
    // Shared ownership lets the callback hold the outcome by itself, so a late or repeated call
    // from another thread never touches this function's dead stack frame.
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<Queue> queue;
    {
        // A thread with windows keeps handling its messages while the box is up, as Windows' own loop does.
        std::lock_guard<std::mutex> hold(S().lock);
        // Any window of the calling thread will do, since it is only used to reach the thread's
        // queue. With no window, queue stays null and the thread simply waits on cv.
        for (auto& [h, w] : S().windows)
            if (w.threadId == GetCurrentThreadId()) {
                queue = QueueOf(w.threadId);
                break;
            }
    }
    // Called with no lock held. The answer may arrive before this call returns, as it does with
    // the headless screen; the done flag remembers it, so no wakeup is lost.
    GetScreen()->AskMessageBox(request, [outcome, queue](int button) {
        {
            std::lock_guard<std::mutex> hold(outcome->lock);
            if (outcome->done)
                return;
            outcome->done = true;
            outcome->button = button;
            outcome->cv.notify_all();
        }
        // Wakes a pump that may be sleeping on its queue, since notify_all reaches only a waiter
        // on cv. It comes after outcome->lock is released, so the woken thread can read done at
        // once.
        if (queue)
            PostNull(queue);
    });
    auto done = [&] {
        std::lock_guard<std::mutex> hold(outcome->lock);
        return outcome->done;
    };
    if (queue) {
        PumpMessagesUntil(done);
    }
    // Serves both paths: a thread without a queue waits here, and after the pump the predicate
    // normally holds already. Reading button under the lock pairs with the callback's write.
    std::unique_lock<std::mutex> hold(outcome->lock);
    outcome->cv.wait(hold, [&] { return outcome->done; });
    return outcome->button;
}
