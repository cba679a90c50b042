// What the window manager shows and asks of a person. The display server implements it for the browser;
// the headless screen serves tests and --display=none.
//
// Threads: the window manager calls a screen on the thread that made the change or asks the question (any
// thread that uses windows), never while it holds its own lock, so a screen may call back into it. A
// screen must not wait for a window's thread inside these calls: that thread may be the caller. Answers
// (the callbacks of AskMessageBox and ShowPopupMenu) may come from any thread. SetScreen, GetScreen and
// the functions at the end may be called from any thread.
#pragma once

#include "platform/kernel/win_types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct MessageBoxRequest {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    int defaultButton; // IDOK, IDYES, ... chosen by the type's default-button bits
};

struct PopupMenuItem {
    UINT id; // 0 for a separator; submenus are flattened by the screen as it likes
    std::string text;
    bool separator, checked, grayed, isDefault;
    std::vector<PopupMenuItem> children;
};

struct PopupMenuRequest {
    HWND owner;
    int x, y;
    UINT flags;
    std::vector<PopupMenuItem> items;
};

class Screen {
public:
    virtual ~Screen() = default;
    // Something about the windows changed (created, destroyed, moved, shown, text, icon); read a snapshot.
    virtual void WindowsChanged() {}
    // Ask the person; answer(button) may be called from any thread, exactly once.
    virtual void AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) = 0;
    // Open a popup menu; choose(command id, or 0 when cancelled), from any thread, exactly once.
    virtual void ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) = 0;
    virtual void AnimateRects(HWND hwnd, const RECT& from, const RECT& to) {}
};

// The headless screen: message boxes go to standard error and take their default button at once; popup menus
// take a scripted choice (0 unless a test set one).
class HeadlessScreen : public Screen {
public:
    void AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) override;
    void ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) override;

    // Tests: the next popup menus choose these ids in turn (0 cancels); what was asked is kept.
    void ScriptMenuChoices(std::vector<UINT> ids);
    std::vector<MessageBoxRequest> MessageBoxes() const;
    std::vector<PopupMenuRequest> PopupMenus() const;
    void SetMessageBoxAnswer(int button); // 0 = the default button
    void SetQuiet(bool quiet) { quiet_ = quiet; }

private:
    struct State;
    std::shared_ptr<State> state_ = MakeState();
    static std::shared_ptr<State> MakeState();
    bool quiet_ = false;
};

// The screen in use (a HeadlessScreen until one is set).
void SetScreen(std::shared_ptr<Screen> screen);
std::shared_ptr<Screen> GetScreen();

// A top-level window as the screen draws it.
struct WindowInfo {
    HWND hwnd;
    HWND parent, owner;
    std::string className;
    std::string text;
    RECT rect;
    DWORD style, exStyle;
    HICON iconBig, iconSmall;
    bool visible; // visible itself and every parent visible
};
std::vector<WindowInfo> SnapshotWindows();

// What an icon handle shows: the icon resource it was loaded from. False for a handle that is no icon.
struct IconInfo {
    int resourceId;
};
bool GetIconInfo(HICON icon, IconInfo* info);

// Screen and work area in pixels, as the display reports them.
void SetScreenSize(int width, int height);
void SetWorkArea(const RECT& area);
RECT GetWorkAreaRect();

} // namespace platform
