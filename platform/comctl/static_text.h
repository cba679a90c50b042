// Static text window, e.g. a counter line: a child window of class WC_STATICA whose window text is what it
// shows. The class is the window manager's own (as on Windows, it needs no InitCommonControls); WM_SETTEXT
// and SetWindowTextA replace the text, WM_GETTEXT and GetWindowTextA read it, and screens see it in
// platform::SnapshotWindows.
#pragma once

#include "platform/user/user.h"

#define WC_STATICA "Static"
#define WC_STATIC WC_STATICA

// Alignment and frame styles; kept in the window style for the screen to draw.
constexpr DWORD SS_LEFT = 0x00000000;
constexpr DWORD SS_CENTER = 0x00000001;
constexpr DWORD SS_RIGHT = 0x00000002;
constexpr DWORD SS_SIMPLE = 0x0000000B;
constexpr DWORD SS_LEFTNOWORDWRAP = 0x0000000C;
constexpr DWORD SS_TYPEMASK = 0x0000001F;
constexpr DWORD SS_NOPREFIX = 0x00000080;
constexpr DWORD SS_CENTERIMAGE = 0x00000200;
constexpr DWORD SS_SUNKEN = 0x00001000;
