// What the window manager offers beyond the Windows interfaces of user.h: the hooks an application
// framework builds on and the inspection that tests use. The window records and the lock stay private
// to this folder (state.h); a screen backend needs only screen.h.
//
// Threads: as in user.h. SetThreadCreateHook and PumpMessagesUntil act on the calling thread only; the
// queries may be called from any thread.
#pragma once

#include "platform/user/user.h"

#include <functional>
#include <vector>

namespace platform {

// Called on the creating thread right after a window exists and before WM_NCCREATE, so a framework can
// attach its object and subclass the window before the first message. One window per hook: it is cleared
// once used, so children created in WM_CREATE are not caught.
using CreateHook = void (*)(HWND hwnd, void* context);
void SetThreadCreateHook(CreateHook hook, void* context);

// Runs this thread's messages until done() holds; used by modal waits (message boxes, popup menus, dialogs).
// Returns false when WM_QUIT arrived (it is posted again for the outer loop).
bool PumpMessagesUntil(const std::function<bool()>& done, const std::function<bool(MSG&)>& preTranslate = {});

// The program is ending (a signal): every MessageBoxA waiting for an answer returns the one that backs out
// (MessageBoxEndAnswer), and later ones return it without asking; every open popup menu is cancelled (as a
// click beside it would), and later ones are not shown. Any thread; false asks again (tests).
void EndMessageBoxes(bool ending = true);

// Dialog end state set by EndDialog; true as well when the window is gone.
bool IsDialogEnded(HWND hwnd, INT_PTR* result);

// The period of a window's timer, or 0 when it has none with that id.
UINT GetTimerPeriod(HWND hwnd, UINT_PTR id);

struct DrawOp {
    enum class Kind { Icon } kind;
    int x, y;
    HICON icon;
};
// What the last BeginPaint/EndPaint of a window drew.
std::vector<DrawOp> LastPaint(HWND hwnd);

} // namespace platform
