// System metrics and parameters, the screen's size and work area, and the caption animation.
#include "platform/user/state.h"

using namespace platform;
using namespace platform::detail;

int GetSystemMetrics(int index) {
    std::lock_guard<std::mutex> hold(S().lock);
    switch (index) {
    case SM_CXSCREEN:
        return S().screenWidth;
    case SM_CYSCREEN:
        return S().screenHeight;
    // Matches the caption height Insets adds, as the 3 below matches its dialog frame; change them
    // together or metrics and window geometry disagree.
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

// Takes no lock up here: the work area cases call functions that take S().lock themselves, and one
// thread can't take a std::mutex twice. Bad data returns FALSE without setting the last error; an
// unknown action sets it.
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
        // The caller must give the struct's size twice, in cbSize and in param, or nothing is
        // written.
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

void SetScreenSize(int width, int height) {
    std::lock_guard<std::mutex> hold(S().lock);
    S().screenWidth = width;
    S().screenHeight = height;
    // Keeps the desktop window's record the size of the screen; with no desktop record just the
    // two numbers change.
    if (WindowRec* d = Find(S().desktop))
        d->rect = RECT{0, 0, width, height};
}

void SetWorkArea(const RECT& area) {
    std::vector<HWND> top;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        RECT& current = S().workArea;
        // An unchanged area ends here, so setting the same one again posts no message.
        if (current.left == area.left && current.top == area.top && current.right == area.right &&
            current.bottom == area.bottom)
            return;
        current = area;
        // Copying the handles while locked lets the loop below post with the lock released,
        // without walking a map other threads may change; a window may be gone by then.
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
