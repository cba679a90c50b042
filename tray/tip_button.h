// A push button with a tooltip over its whole client area. The tooltip control is created with the first
// tip text; until then the button relays nothing.
#pragma once

#include "platform/framework/afxwin.h"

class CTipButton : public CButton {
public:
    static constexpr int kMaxTipWidth = 120;
    static constexpr UINT_PTR kToolId = 1;

    CTipButton() = default;
    ~CTipButton() override;

    // An empty text changes nothing.
    void SetTipText(const CString& text, BOOL bActivate = TRUE);
    void SetTipText(UINT nStringID, BOOL bActivate = TRUE);
    BOOL PreTranslateMessage(MSG* pMsg) override;

    CToolTipCtrl& TipControl() { return m_ToolTip; }

protected:
    void EnsureTipControl();

    CToolTipCtrl m_ToolTip;
};
