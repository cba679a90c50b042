// The shell: notification-area icons and the application-bar query, in their 32-bit record layouts.
#pragma once

#include "platform/user/user.h"

constexpr DWORD NIM_ADD = 0x0;
constexpr DWORD NIM_MODIFY = 0x1;
constexpr DWORD NIM_DELETE = 0x2;

constexpr UINT NIF_MESSAGE = 0x1;
constexpr UINT NIF_ICON = 0x2;
constexpr UINT NIF_TIP = 0x4;

// The 88-byte form: a 64-byte tip and no state, balloon or version fields.
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    CHAR szTip[64];
};
static_assert(sizeof(NOTIFYICONDATAA) == 88);
using NOTIFYICONDATA = NOTIFYICONDATAA;
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
#define Shell_NotifyIcon Shell_NotifyIconA

constexpr DWORD ABM_GETTASKBARPOS = 0x5;
constexpr UINT ABE_LEFT = 0;
constexpr UINT ABE_TOP = 1;
constexpr UINT ABE_RIGHT = 2;
constexpr UINT ABE_BOTTOM = 3;

// The 36-byte form of the 32-bit shell; lParam is not used by the queries we answer.
struct APPBARDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LONG lParam;
};
static_assert(sizeof(APPBARDATA) == 36);
using PAPPBARDATA = APPBARDATA*;

UINT_PTR SHAppBarMessage(DWORD message, PAPPBARDATA data);
