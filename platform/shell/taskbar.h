// The taskbar behind the shell calls: its notification-area icons, its windows ("Shell_TrayWnd" with
// "TrayNotifyWnd" and "TrayClockWClass") and their layout on the screen the display reports.
//
// Threads: the taskbar windows live on the taskbar's own thread. Every function here, and Shell_NotifyIcon,
// may be called from any thread; the shell's state is locked and nothing here waits for another thread's
// window (callbacks and "TaskbarCreated" are posted).
#pragma once

#include "platform/shell/shell.h"

#include <functional>
#include <string>
#include <vector>

namespace platform::shell {

struct TrayIcon {
    HWND hwnd;
    UINT id;
    UINT callbackMessage; // 0 when the icon asked for no callbacks
    HICON icon;
    std::string tip;
};

struct TaskbarLayout {
    bool running;
    RECT bar, notify, clock; // screen coordinates, as GetWindowRect gives them
    unsigned starts; // how often the taskbar has started: a restart shows even when no screen saw it down
};

constexpr int kTaskbarHeight = 30;

// Starts the taskbar: a thread of its own owning the taskbar windows, laid out on the current screen size.
// Icons added before it starts are kept.
void StartTaskbar();
bool TaskbarRunning();

// The screen has a new size: the taskbar moves to its bottom edge and the work area shrinks by it.
void SetDesktopSize(int width, int height);

std::vector<TrayIcon> TrayIcons();
TaskbarLayout GetTaskbarLayout();

// A mouse action on an icon: the cursor goes to the point, then the icon's callback message is posted to its
// window with wParam = icon id, lParam = the mouse message. An icon whose window is gone is dropped, as the
// shell does when the pointer passes over it. Returns whether a callback was posted.
bool TrayIconMouse(HWND hwnd, UINT id, UINT mouseMessage, POINT at);

// Called after icons or the layout changed, on the thread that changed them and without the shell's lock.
void SetTaskbarObserver(std::function<void()> observer);
// Further observers beside the display's (the desktop's own notification area); the number removes it again.
int AddTaskbarObserver(std::function<void()> observer);
void RemoveTaskbarObserver(int id);

// Test backend: make every request fail; restart the taskbar as a crashed shell comes back (icons dropped,
// "TaskbarCreated" posted to every top-level window); stop and forget everything between cases.
void SetRequestsFail(bool fail);
void RestartTaskbar();
void ResetShellForTesting();

// Test backend: every Shell_NotifyIcon request with the record as it came and the answer given, in order.
struct NotifyRequest {
    DWORD message;
    NOTIFYICONDATAA record;
    BOOL result;
};
void RecordRequests(bool on); // also forgets what was recorded
// Test backend: the application-bar query answers with this edge and rectangle (answer false: as usual).
void SetAppBarAnswerForTesting(bool answer, UINT edge, RECT bar);
std::vector<NotifyRequest> RecordedRequests();

} // namespace platform::shell
