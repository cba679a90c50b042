// A notification-area icon's record as a program fills it in for Shell_NotifyIcon.
#pragma once

#include "platform/shell/shell.h"

#include <cstring>

namespace test_support {

inline NOTIFYICONDATA IconRecord(HWND hwnd, UINT id, UINT flags, UINT callback = 0, HICON icon = 0,
                                 const char* tip = "") {
    NOTIFYICONDATA nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = hwnd;
    nid.uID = id;
    nid.uFlags = flags;
    nid.uCallbackMessage = callback;
    nid.hIcon = icon;
    std::strncpy(nid.szTip, tip, sizeof(nid.szTip) - 1);
    return nid;
}

} // namespace test_support
