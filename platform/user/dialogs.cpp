// Dialog windows: the default dialog procedure, ending a dialog and its keyboard handling.
#include "platform/user/state.h"

using namespace platform;
using namespace platform::detail;

LRESULT DefDlgProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CLOSE) {
        // A dialog closes through its Cancel command, never by destroying itself.
        PostMessageA(hwnd, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Only marks the dialog as ended and leaves its window alone; IsDialogEnded hands the flag and
// result to the loop that runs it. Returns FALSE for an unknown window.
BOOL EndDialog(HWND hwnd, INT_PTR result) {
    std::shared_ptr<Queue> q;
    {
        LockedWindow w(hwnd);
        if (!w)
            return FALSE;
        w->dialogEnded = true;
        w->dialogResult = result;
        q = w->queue;
    }
    if (q) // wake the modal loop so it sees the end
        PostNull(q);
    return TRUE;
}

// TRUE means the message has been dealt with, so the caller must not dispatch it again.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
    if (!msg)
        return FALSE;
    bool ours;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        ours = msg->hwnd == dialog;
        // Climbs through parents only while the window is a WS_CHILD, so keys for a popup owned by
        // the dialog are not taken as the dialog's.
        for (HWND h = msg->hwnd; !ours && h;) {
            WindowRec* w = Find(h);
            if (!w)
                break;
            h = (w->style & WS_CHILD) ? w->parent : 0;
            ours = h == dialog;
        }
    }
    if (!ours || msg->message < WM_KEYDOWN || msg->message > 0x0108 /* WM_KEYLAST */)
        return FALSE;
    if (msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_RETURN)) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        return TRUE;
    }
    if (msg->message == WM_KEYDOWN && msg->wParam == static_cast<WPARAM>(VK_ESCAPE)) {
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        return TRUE;
    }
    // Other keys are dispatched here, since the caller skips a message answered with TRUE.
    TranslateMessage(msg);
    DispatchMessageA(msg);
    return TRUE;
}

namespace platform {

bool IsDialogEnded(HWND hwnd, INT_PTR* result) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    // A destroyed window counts as ended, so a loop waiting on it stops; result is left untouched.
    if (!w)
        return true;
    if (w->dialogEnded && result)
        *result = w->dialogResult;
    return w->dialogEnded;
}

} // namespace platform
