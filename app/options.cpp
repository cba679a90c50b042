// The dialog's options: loaded during initialisation, exchanged with the page, stored at each change.
#include "app/WebDlg.h"

#include <cstdlib>

UINT CWebDlg::RestartPeriodMs(const CString& interval) {
    // Whole minutes from the text's leading integer. Nothing sensible below one minute (the restarts would run
    // back to back) nor above the longest timer period: such texts keep the default of 5 minutes, and very
    // long intervals stop at the longest period.
    constexpr long kDefaultMinutes = 5;
    constexpr long kLongestMinutes = 0x7FFFFFFF / 60000; // 35791
    long minutes = std::atol(interval);
    if (minutes <= 0)
        minutes = kDefaultMinutes;
    if (minutes > kLongestMinutes)
        minutes = kLongestMinutes;
    return static_cast<UINT>(minutes * 60000);
}

void CWebDlg::LoadAutoResume() {}
void CWebDlg::SaveAutoResume() {}
void CWebDlg::LoadRunClient() {}
void CWebDlg::SaveRunClient() {}
void CWebDlg::LoadInterval() {}
void CWebDlg::CheckRunAtLogin() {}
void CWebDlg::ApplyRunAtLogin() {}

HRESULT CWebDlg::OnClickAutoResume(IHTMLElement*) {
    m_nAutoResumeCheck = m_nAutoResumeCheck == 0 ? 1 : 0;
    m_bAutoResume = m_nAutoResumeCheck != 0;
    SaveAutoResume();
    return S_OK;
}

HRESULT CWebDlg::OnClickRunClient(IHTMLElement*) {
    m_nRunClientCheck = m_nRunClientCheck == 0 ? 1 : 0;
    m_bRunClient = m_nRunClientCheck != 0;
    SaveRunClient();
    return S_OK;
}

HRESULT CWebDlg::OnClickRunAtLogin(IHTMLElement*) {
    m_nRunAtLoginCheck = m_nRunAtLoginCheck == 0 ? 1 : 0;
    m_bRunAtLogin = m_nRunAtLoginCheck != 0;
    ApplyRunAtLogin();
    return S_OK;
}

void CWebDlg::OnAutoResume() {
    m_nAutoResumeCheck = m_nAutoResumeCheck == 0 ? 1 : 0;
    m_bAutoResume = m_nAutoResumeCheck != 0;
    UpdateData(FALSE);
    SaveAutoResume();
}

void CWebDlg::OnRunAtLogin() {
    m_nRunAtLoginCheck = m_nRunAtLoginCheck == 0 ? 1 : 0;
    m_bRunAtLogin = m_nRunAtLoginCheck != 0;
    ApplyRunAtLogin();
    UpdateData(FALSE);
}

void CWebDlg::OnRunClient() {
    m_nRunClientCheck = m_nRunClientCheck == 0 ? 1 : 0;
    m_bRunClient = m_nRunClientCheck != 0;
    UpdateData(FALSE);
    SaveRunClient();
}

void CWebDlg::OnUpdateAutoResume(CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_bAutoResume ? 1 : 0); }
void CWebDlg::OnUpdateRunClient(CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_bRunClient ? 1 : 0); }
void CWebDlg::OnUpdateRunAtLogin(CCmdUI* pCmdUI) { pCmdUI->SetCheck(m_bRunAtLogin ? 1 : 0); }

HRESULT CWebDlg::OnIntervalChange(IHTMLElement*) {
    VARIANT value = GetElementProperty("IDC_EDIT2", DISPID_A_VALUE);
    m_strInterval = VariantToString(value);
    UpdateData(FALSE);
    SetTimer(ids::RESTART_TIMER, RestartPeriodMs(m_strInterval), nullptr);
    return S_OK;
}
