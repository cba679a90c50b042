#include "tray/MinimizeToTray.h"

// Without the caption animation for now: hide into the tray, show again in front.
void MinimizeToTray(CWnd* pWnd, BOOL) {
    if (pWnd && ::IsWindow(pWnd->m_hWnd))
        pWnd->ShowWindow(SW_HIDE);
}

void RestoreFromTray(CWnd* pWnd, BOOL) {
    if (!pWnd || !::IsWindow(pWnd->m_hWnd))
        return;
    pWnd->ShowWindow(SW_SHOW);
    pWnd->SetForegroundWindow();
}
