/*
 * Creates button and tooltip windows and passes tool registration and text changes to the tooltip
 * control as messages. AddTool and UpdateTipText both name a tool by window and id through Info,
 * so an update needs the same pair the tool was added with.
 */
#include "platform/framework/button_tooltip.h"

#include <cstring>
#include <stdexcept>

IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CToolTipCtrl, CWnd)

BOOL CButton::Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    // CreateEx takes a size, not corners: left 10 and right 90 give a width of 80.
    return CreateEx(0, "BUTTON", caption, style, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, pParentWnd ? pParentWnd->GetSafeHwnd() : 0,
                    static_cast<HMENU>(nID));
}

BOOL CToolTipCtrl::Create(CWnd* pParentWnd, DWORD dwStyle) {
    // The window class must be registered before CreateEx can name it.
    platform::comctl::RegisterTooltipClass();
    return CreateEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, nullptr, WS_POPUP | dwStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, pParentWnd ? pParentWnd->GetSafeHwnd() : 0, 0);
}

namespace {
TOOLINFOA Info(CWnd* pWnd, UINT_PTR nIDTool) {
    TOOLINFOA info{};
    info.cbSize = sizeof(info);
    info.hwnd = pWnd ? pWnd->GetSafeHwnd() : 0;
    info.uId = nIDTool;
    return info;
}
} // namespace

BOOL CToolTipCtrl::AddTool(CWnd* pWnd, LPCSTR text, LPCRECT rectTool, UINT_PTR nIDTool) {
    TOOLINFOA info = Info(pWnd, nIDTool);
    // Without a rectangle, the zeroed one from Info stays.
    if (rectTool)
        info.rect = *rectTool;
    info.lpszText = const_cast<LPSTR>(text);
    return static_cast<BOOL>(SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info)));
}

void CToolTipCtrl::UpdateTipText(LPCSTR text, CWnd* pWnd, UINT_PTR nIDTool) {
    // A text of exactly 1024 characters passes, and a null text skips the length test.
    if (!::IsWindow(m_hWnd) || (text && std::strlen(text) > static_cast<std::size_t>(kMaxTipTextLength)))
        throw std::invalid_argument("tip text");
    TOOLINFOA info = Info(pWnd, nIDTool);
    info.lpszText = const_cast<LPSTR>(text);
    SendMessage(TTM_UPDATETIPTEXTA, 0, reinterpret_cast<LPARAM>(&info));
}
