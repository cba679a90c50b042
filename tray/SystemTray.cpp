#include "tray/SystemTray.h"

// The shell's side of the notification area arrives with the display; until then the icon is kept here.
CSystemTray::~CSystemTray() {
    RemoveIcon();
}

BOOL CSystemTray::Create(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID, BOOL) {
    m_pParent = pParent;
    m_uCallbackMessage = uCallbackMessage;
    m_strTip = szTip;
    m_hIcon = icon;
    m_uID = uID;
    m_bCreated = true;
    return TRUE;
}

BOOL CSystemTray::RemoveIcon() {
    if (!m_bCreated)
        return FALSE;
    m_bCreated = false;
    return TRUE;
}

LRESULT CSystemTray::OnTrayNotify(WPARAM, LPARAM) {
    return 1;
}
