/*
 * Parks a window under a hidden owner and brings it back, with the caption animation if it is
 * forced or the system setting is on. Both directions share one process-wide owner window, which
 * HideTaskbarButton creates on first use. GetNotificationAreaRect supplies the tray end of the
 * animation. Visibility changes through the style bit alone, so RestoreFromTray has to request the
 * repaint itself.
 */
#include "tray/minimize_to_tray.h"

#include "platform/shell/shell.h"

#include <cstring>

namespace {
// Constructed at start-up without a window; at exit it destroys its window, when that belongs to the
// thread that ends the process. A window of another thread cannot be destroyed from here, as on Windows;
// it went with its thread.
class CHiddenOwnerWnd : public CWnd {
public:
    ~CHiddenOwnerWnd() override {
        // Detaching clears the handle, so the base destructor finds no window to destroy.
        if (m_hWnd && ::GetWindowThreadProcessId(m_hWnd, nullptr) != ::GetCurrentThreadId())
            Detach();
    }
};
CHiddenOwnerWnd g_wndHiddenOwner;

void DrawCaption(HWND hwnd, const RECT& from, const RECT& to) {
    ::DrawAnimatedRects(hwnd, IDANI_CAPTION, &from, &to); // a failed animation changes nothing else
}
} // namespace

CWnd& HiddenOwnerWindow() {
    return g_wndHiddenOwner;
}

BOOL IsMinimizeAnimationOn() {
    ANIMATIONINFO info{};
    info.cbSize = sizeof(info);
    // A failed query counts as animation off.
    if (!::SystemParametersInfoA(SPI_GETANIMATION, sizeof(info), &info, 0))
        return FALSE;
    return info.iMinAnimate != 0;
}

// Expects lParam to point to a rectangle that already holds the taskbar's bounds and narrows it in
// place. The notification area has to be visited before its clock, because the clock ends the
// enumeration.
BOOL NotifyAreaChildProc(HWND hWnd, LPARAM lParam) {
    auto* rect = reinterpret_cast<RECT*>(lParam);
    char name[256];
    ::GetClassNameA(hWnd, name, 255);
    if (std::strcmp(name, "TrayNotifyWnd") == 0) {
        ::GetWindowRect(hWnd, rect);
        return TRUE;
    }
    if (std::strcmp(name, "TrayClockWClass") == 0) {
        RECT clock;
        ::GetWindowRect(hWnd, &clock);
        // With the area's bottom at 100, a clock ending at 90 is above the icons and cuts the top;
        // one ending at 97 lies within the 5 pixels of tolerance and cuts the right side.
        if (clock.bottom < rect->bottom - 5)
            rect->top = clock.bottom; // the clock above the icons
        else
            rect->right = clock.left; // the clock beside them
        return FALSE;
    }
    return TRUE;
}

void GetNotificationAreaRect(RECT* pRect) {
    if (HWND bar = ::FindWindowA("Shell_TrayWnd", nullptr)) {
        ::GetWindowRect(bar, pRect);
        ::EnumChildWindows(bar, &NotifyAreaChildProc, reinterpret_cast<LPARAM>(pRect));
        return;
    }
    APPBARDATA appBar{};
    appBar.cbSize = sizeof(appBar);
    if (::SHAppBarMessage(ABM_GETTASKBARPOS, &appBar)) {
        const RECT& bar = appBar.rc;
        // Takes 84 pixels near the bar's end and leaves out the last 16: a bar ending at 1000
        // gives 900 to 984, measured downwards on a vertical bar and to the right on a horizontal
        // one.
        switch (appBar.uEdge) {
        case ABE_LEFT:
        case ABE_RIGHT:
            *pRect = RECT{bar.left, bar.bottom - 100, bar.right, bar.bottom - 16};
            break;
        case ABE_TOP:
        case ABE_BOTTOM:
            *pRect = RECT{bar.right - 100, bar.top, bar.right - 16, bar.bottom};
            break;
        default:
            break;
        }
        return;
    }
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, pRect, 0);
    // Right and bottom stay as the work area gave them, so the result is a box of 150 by 30 in its
    // corner.
    pRect->left = pRect->right - 150;
    pRect->top = pRect->bottom - 30;
}

BOOL HideTaskbarButton(CWnd* pWnd) {
    LPCSTR className = AfxRegisterWndClass(0);
    // IsWindow instead of a null test, so a handle whose window is already gone also counts as no
    // owner.
    if (!::IsWindow(g_wndHiddenOwner.GetSafeHwnd()) &&
        !g_wndHiddenOwner.CreateEx(0, className, "", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, 0, 0))
        return FALSE;
    pWnd->SetParent(&g_wndHiddenOwner);
    return TRUE;
}

void MinimizeToTray(CWnd* pWnd, BOOL bForceAnimation) {
    if (bForceAnimation || IsMinimizeAnimationOn()) {
        // Both rectangles are taken before the window is parked.
        RECT from, to;
        pWnd->GetWindowRect(&from);
        GetNotificationAreaRect(&to);
        DrawCaption(pWnd->GetSafeHwnd(), from, to);
    }
    HideTaskbarButton(pWnd);
    pWnd->ModifyStyle(WS_VISIBLE, 0); // a style change only: no move, no redraw
}

void RestoreFromTray(CWnd* pWnd, BOOL bForceAnimation) {
    if (!bForceAnimation && !IsMinimizeAnimationOn()) {
        pWnd->SetParent(nullptr);
    } else {
        RECT from, to;
        pWnd->GetWindowRect(&to); // still parked
        GetNotificationAreaRect(&from);
        pWnd->SetParent(nullptr);
        DrawCaption(pWnd->GetSafeHwnd(), from, to);
    }
    pWnd->ModifyStyle(0, WS_VISIBLE);
    ::RedrawWindow(pWnd->GetSafeHwnd(), nullptr, 0,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    if (::IsWindow(g_wndHiddenOwner.GetSafeHwnd()))
        ::SetActiveWindow(g_wndHiddenOwner.GetSafeHwnd());
    ::SetActiveWindow(pWnd->GetSafeHwnd());
    ::SetForegroundWindow(pWnd->GetSafeHwnd());
}
