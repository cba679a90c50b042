/*
 * Puts a window's icon into the notification area through Shell_NotifyIcon and answers the
 * callback messages it sends. Create stores the parent and the number, which RemoveIcon and
 * OnTrayNotify rely on later; the number identifies the icon and also selects its popup menu.
 * m_bCreated records whether the shell accepted the icon, so a removal without a successful add
 * does nothing.
 */
#include "tray/SystemTray.h"

#include "platform/shell/shell.h"

#include <cstring>

// A small stand-in: the icon is added and removed, and a right click opens the popup menu.
CSystemTray::~CSystemTray() {
    RemoveIcon();
}

BOOL CSystemTray::Create(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID, BOOL) {
    m_pParent = pParent;
    m_uCallbackMessage = uCallbackMessage;
    m_strTip = szTip;
    m_hIcon = icon;
    m_uID = uID;
    NOTIFYICONDATA nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = pParent ? pParent->m_hWnd : 0;
    nid.uID = uID;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = uCallbackMessage;
    nid.hIcon = icon;
    // The structure starts zeroed and one byte is held back, so a tip that is cut off still ends
    // in a null.
    std::strncpy(nid.szTip, szTip ? szTip : "", sizeof(nid.szTip) - 1);
    m_bCreated = Shell_NotifyIcon(NIM_ADD, &nid) != FALSE;
    return m_bCreated ? TRUE : FALSE;
}

BOOL CSystemTray::RemoveIcon() {
    if (!m_bCreated)
        return FALSE;
    NOTIFYICONDATA nid{};
    nid.cbSize = sizeof(nid);
    nid.hWnd = m_pParent ? m_pParent->m_hWnd : 0;
    nid.uID = m_uID;
    m_bCreated = false;
    return Shell_NotifyIcon(NIM_DELETE, &nid);
}

LRESULT CSystemTray::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    if (wParam != m_uID)
        return 0;
    if (LOWORD(static_cast<std::uintptr_t>(lParam)) != WM_RBUTTONUP)
        return 1;
    CWnd* target = m_pParent ? m_pParent : AfxGetMainWnd();
    CMenu menu;
    if (!target || !menu.LoadMenu(m_uID))
        return 0;
    CMenu* sub = menu.GetSubMenu(0);
    if (!sub)
        return 0;
    // TRUE selects by position: the first entry becomes the default.
    sub->SetDefaultItem(0, TRUE);
    POINT pos{};
    ::GetCursorPos(&pos);
    // Foreground first, or the menu would not close when the person clicks elsewhere.
    ::SetForegroundWindow(target->m_hWnd);
    sub->TrackPopupMenu(0, pos.x, pos.y, target);
    ::PostMessageA(target->m_hWnd, WM_NULL, 0, 0);
    menu.DestroyMenu();
    return 1;
}
