// The tooltip control: a popup of class "tooltips_class32" that keeps a list of tools (a window, an id, a
// rectangle in that window's client coordinates, a text) and shows a tool's text while the mouse rests on it.
//
// Threads: the control's messages run on the thread that created it (platform/user/user.h); Tooltips may be
// called from any thread (a screen's), and copies the tools under the controls' lock.
#pragma once

#include "platform/user/user.h"

#include <string>
#include <vector>

#define TOOLTIPS_CLASSA "tooltips_class32"
#define TOOLTIPS_CLASS TOOLTIPS_CLASSA

constexpr DWORD TTS_ALWAYSTIP = 0x01;
constexpr DWORD TTS_NOPREFIX = 0x02;

constexpr UINT TTF_IDISHWND = 0x0001;
constexpr UINT TTF_SUBCLASS = 0x0010;

constexpr UINT TTM_ACTIVATE = WM_USER + 1;
constexpr UINT TTM_ADDTOOLA = WM_USER + 4;
constexpr UINT TTM_DELTOOLA = WM_USER + 5;
constexpr UINT TTM_NEWTOOLRECTA = WM_USER + 6;
constexpr UINT TTM_RELAYEVENT = WM_USER + 7;
constexpr UINT TTM_GETTOOLINFOA = WM_USER + 8;
constexpr UINT TTM_UPDATETIPTEXTA = WM_USER + 12;
constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
constexpr UINT TTM_SETMAXTIPWIDTH = WM_USER + 24;
constexpr UINT TTM_GETMAXTIPWIDTH = WM_USER + 25;

// The id, text and lParam fields have the width of this build's pointers, as WPARAM and LPARAM do.
struct TOOLINFOA {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;
    LPARAM lParam;
};
using TTTOOLINFOA = TOOLINFOA;
using LPTOOLINFOA = TOOLINFOA*;

namespace platform::comctl {

// A tool as the screen shows it: where it is now, on the screen, and what its control would show there.
struct TooltipInfo {
    HWND control;
    HWND tool;
    UINT_PTR id;
    RECT rect; // screen coordinates
    std::string text;
    bool active;
    int maxWidth; // -1: no limit
    bool showing; // the mouse rests on it, as the relayed messages tell
};
// Every tool of every tooltip control.
std::vector<TooltipInfo> Tooltips();

// Registers the tooltip class; InitCommonControls does it too.
void RegisterTooltipClass();

} // namespace platform::comctl
