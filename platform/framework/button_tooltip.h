// The framework's button and tooltip control objects.
#pragma once

#include "platform/comctl/tooltip.h"
#include "platform/framework/wnd.h"

class CButton : public CWnd {
    DECLARE_DYNAMIC(CButton)

public:
    CButton() = default;
    ~CButton() override = default;
    BOOL Create(LPCSTR caption, DWORD style, const RECT& rect, CWnd* pParentWnd, UINT nID);
};

class CToolTipCtrl : public CWnd {
    DECLARE_DYNAMIC(CToolTipCtrl)

public:
    // The longest tip text the control takes.
    static constexpr int kMaxTipTextLength = 1024;

    CToolTipCtrl() = default;
    ~CToolTipCtrl() override = default;

    // A popup of the system's tooltip class, owned by the parent.
    BOOL Create(CWnd* pParentWnd, DWORD dwStyle = 0);
    BOOL AddTool(CWnd* pWnd, LPCSTR text, LPCRECT rectTool, UINT_PTR nIDTool);
    // Throws std::invalid_argument for a text longer than kMaxTipTextLength, or without a control.
    void UpdateTipText(LPCSTR text, CWnd* pWnd, UINT_PTR nIDTool);
    void Activate(BOOL bActivate) { SendMessage(TTM_ACTIVATE, bActivate, 0); }
    int SetMaxTipWidth(int width) { return static_cast<int>(SendMessage(TTM_SETMAXTIPWIDTH, 0, width)); }
    int GetMaxTipWidth() const { return static_cast<int>(SendMessage(TTM_GETMAXTIPWIDTH)); }
    int GetToolCount() const { return static_cast<int>(SendMessage(TTM_GETTOOLCOUNT)); }
    void RelayEvent(LPMSG lpMsg) { SendMessage(TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(lpMsg)); }
};
