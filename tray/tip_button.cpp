#include "tray/tip_button.h"

CTipButton::~CTipButton() = default; // the tooltip control goes with its object

void CTipButton::EnsureTipControl() {
    if (m_ToolTip.GetSafeHwnd())
        return;
    m_ToolTip.Create(this);
    m_ToolTip.SetMaxTipWidth(kMaxTipWidth);
    m_ToolTip.Activate(FALSE);
}

void CTipButton::SetTipText(const CString& text, BOOL bActivate) {
    if (text.IsEmpty())
        return;
    EnsureTipControl();
    if (m_ToolTip.GetToolCount() == 0) {
        RECT rect;
        GetClientRect(&rect); // as it is now: a later resize does not move the tool
        m_ToolTip.AddTool(this, text, &rect, kToolId);
    }
    m_ToolTip.UpdateTipText(text, this, kToolId);
    m_ToolTip.Activate(bActivate);
}

void CTipButton::SetTipText(UINT nStringID, BOOL bActivate) {
    CString text;
    text.LoadString(nStringID);
    if (!text.IsEmpty())
        SetTipText(text, bActivate);
}

BOOL CTipButton::PreTranslateMessage(MSG* pMsg) {
    if (m_ToolTip.GetSafeHwnd())
        m_ToolTip.RelayEvent(pMsg);
    return CButton::PreTranslateMessage(pMsg);
}
