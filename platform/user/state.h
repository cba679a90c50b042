// The window manager's records and its lock: private to this folder. Code outside it uses user.h, the
// framework's hooks in window_manager.h and the screen interface in screen.h.
//
// Locking: S().lock guards every record of State; a queue's own lock guards that queue. Take S().lock
// before a queue's lock, never the other way, and call no window procedure, screen or hook while holding
// either (they may call back into the window manager).
#pragma once

#include "platform/user/screen.h"
#include "platform/user/window_manager.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::detail {

using Clock = std::chrono::steady_clock;

struct SentMessage;

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

struct Queue {
    DWORD threadId = 0;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool poked = false; // something other than a message needs a look (paint, timers)
};

// Wakes a thread's message loop to look again.
void Poke(const std::shared_ptr<Queue>& q);
// Wakes a modal wait on that thread: GetMessage returns a WM_NULL so the loop checks its end condition.
void PostNull(const std::shared_ptr<Queue>& q);

struct SentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

struct WindowRec {
    HWND hwnd = 0;
    std::string className;
    WNDPROC proc = nullptr;
    DWORD style = 0, exStyle = 0;
    RECT rect{}; // screen coordinates for top-level windows, parent-client coordinates for children
    HWND parent = 0, owner = 0;
    std::string text;
    DWORD threadId = 0;
    HMENU menu = 0; // menu bar, or the id of a child window
    LONG_PTR userData = 0;
    LONG_PTR msgResult = 0;
    HICON iconBig = 0, iconSmall = 0;
    bool needsPaint = false;
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    std::uint64_t z = 0;
    std::vector<DrawOp> lastPaint;
};

struct ClassRec {
    std::string name;
    WNDPROC proc;
    HICON icon;
    HINSTANCE instance;
};

struct MenuItem {
    UINT id = 0;
    std::string text;
    UINT state = 0; // MF_CHECKED | MF_GRAYED | MF_DISABLED | MFS_DEFAULT
    bool separator = false;
    HMENU submenu = 0;
};

struct MenuRec {
    bool popup = true;
    std::vector<MenuItem> items;
};

struct DeviceContext {
    HWND hwnd;
    std::vector<DrawOp> ops;
};

struct State {
    std::mutex lock;
    std::map<HWND, WindowRec> windows;
    std::map<std::string, ClassRec> classes; // upper-cased names
    std::map<HMENU, MenuRec> menus;
    std::map<HDC, DeviceContext> dcs;
    std::map<std::string, UINT> registeredMessages; // upper-cased names
    std::map<int, HICON> iconsByResource;
    std::map<HICON, IconInfo> icons;
    std::map<DWORD, std::shared_ptr<Queue>> queues;
    HWND nextHwnd = 0x00010010;
    HMENU nextMenu = 0x00020010;
    HDC nextDc = 0x00030010;
    HICON nextIcon = 0x00040010;
    UINT nextRegistered = 0xC000;
    std::uint64_t nextZ = 1;
    HWND foreground = 0, focus = 0, active = 0;
    POINT cursor{0, 0};
    int screenWidth = 1280, screenHeight = 800;
    RECT workArea{0, 0, 1280, 770};
    int minAnimate = 1;
    HWND desktop = 0;
};

State& S();
std::shared_ptr<Queue> QueueOf(DWORD threadId); // requires S().lock
std::shared_ptr<Queue> CurrentQueue();
WindowRec* Find(HWND hwnd); // requires S().lock
std::string Upper(std::string s);
void NotifyScreen();
RECT ScreenRect(const WindowRec& w); // requires S().lock
// Every top-level window but the desktop, as broadcasts reach them; requires S().lock.
std::vector<HWND> TopLevelWindowsLocked();
void Insets(DWORD style, DWORD exStyle, RECT* insets);

} // namespace platform::detail
