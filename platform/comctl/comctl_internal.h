// Window procedures of the controls, registered by InitCommonControls.
#pragma once

#include "platform/user/user.h"

namespace platform {

LRESULT ListViewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace platform
