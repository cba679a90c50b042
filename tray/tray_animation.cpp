// The tray icon's animation: a list of icons cycled on the tray window's timer.
#include "tray/system_tray.h"

#include <new>

namespace {
void ReportOutOfMemory() {
    AfxMessageBox("Out of memory.", MB_ICONEXCLAMATION);
}
} // namespace

// Both ends of the range count: 10 to 12 loads three icons. The old list is dropped before
// loading, so a failure leaves it empty.
BOOL CSystemTray::SetAnimationIcons(UINT nFirstIconID, UINT nLastIconID) {
    if (nFirstIconID > nLastIconID)
        return FALSE;
    CWinApp* pApp = AfxGetApp();
    if (!pApp)
        return FALSE;
    m_IconList.RemoveAll();
    try {
        for (UINT i = nFirstIconID;; ++i) {
            m_IconList.Add(pApp->LoadIcon(i)); // also when there is no such icon
            if (i == nLastIconID)
                break; // not i <= last: the last may be the largest number there is
        }
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
        m_IconList.RemoveAll();
        return FALSE;
    }
    return TRUE;
}

// Copies the handles only, so the icons must outlive their use here. A count of 0 empties the
// list, and StartAnimation then refuses.
BOOL CSystemTray::SetAnimationIcons(const HICON* pHIconList, UINT nNumIcons) {
    m_IconList.RemoveAll();
    try {
        for (UINT i = 0; i < nNumIcons; ++i)
            m_IconList.Add(pHIconList[i]);
    } catch (const std::bad_alloc&) {
        ReportOutOfMemory();
        m_IconList.RemoveAll();
        return FALSE;
    }
    return TRUE;
}

BOOL CSystemTray::StartAnimation(UINT nDelayMilliSeconds, UINT nNumSeconds) {
    if (m_IconList.IsEmpty())
        return FALSE;
    // Puts back the icon saved by an earlier run first, so that the save below does not take an
    // animation frame for the resting icon.
    EndAnimation();
    m_nCurrentIcon = 0;
    m_StartTime = COleDateTime::GetCurrentTime();
    m_nAnimationPeriod = nNumSeconds;
    m_hSavedIcon = GetTrayIcon();
    // Without a tray window no tick could arrive.
    m_uIDTimer = ::IsWindow(m_hWnd) ? SetTimer(kAnimationTimerId, nDelayMilliSeconds, nullptr) : 0;
    return m_uIDTimer != 0;
}

BOOL CSystemTray::NextAnimationFrame() {
    if (m_IconList.IsEmpty())
        return FALSE;
    // Steps before showing, so three icons appear as 1, 2, 0, 1. The test also catches an index
    // left past the end by a shorter new list.
    if (++m_nCurrentIcon >= m_IconList.GetSize())
        m_nCurrentIcon = 0;
    return SetTrayIcon(m_IconList[m_nCurrentIcon]);
}

BOOL CSystemTray::EndAnimation() {
    BOOL result = FALSE;
    if (m_uIDTimer)
        result = KillTimer(m_uIDTimer);
    m_uIDTimer = 0;
    if (m_hSavedIcon && m_bEnabled) {
        m_tnd.hIcon = m_hSavedIcon;
        m_tnd.uFlags = NIF_ICON;
        if (!m_bHidden)
            ::Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
    }
    // Cleared before the release, which keeps any icon still saved here.
    m_hSavedIcon = 0;
    ReleaseUnusedIcons();
    return result;
}

void CSystemTray::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != m_uIDTimer)
        return;
    long long elapsed = (COleDateTime::GetCurrentTime() - m_StartTime).GetTotalSeconds();
    // Whole seconds, compared strictly: a period of 5 ends at the first tick that finds 6 elapsed.
    // A period of 0 sets no limit.
    if (m_nAnimationPeriod > 0 && elapsed > static_cast<long long>(m_nAnimationPeriod))
        EndAnimation();
    else
        NextAnimationFrame();
}
