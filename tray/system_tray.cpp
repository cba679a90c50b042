#include "tray/system_tray.h"

#include <algorithm>
#include <cstring>

namespace {

// Registered once at start-up, before any window exists, as the shell's broadcast must be recognised from the
// first window on.
const UINT g_uTaskbarCreated = ::RegisterWindowMessageA("TaskbarCreated");

constexpr UINT kAllFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;

// A byte-counted copy of at most limit - 1 bytes that never splits a double-byte character of the ANSI code
// page; the rest of the field is zero.
void CopyTip(char (&field)[64], LPCSTR text, UINT limit) {
    std::size_t max = std::min<std::size_t>(limit, sizeof(field)) - 1;
    std::size_t n = 0;
    if (text) {
        while (n < max && text[n]) {
            std::size_t width = ::IsDBCSLeadByte(static_cast<BYTE>(text[n])) ? 2 : 1;
            if (n + width > max || (width == 2 && !text[n + 1]))
                break;
            n += width;
        }
        std::memcpy(field, text, n);
    }
    std::memset(field + n, 0, sizeof(field) - n);
}

} // namespace

UINT CSystemTray::m_nMaxTooltipLength = 64;

BEGIN_MESSAGE_MAP(CSystemTray, CWnd)
ON_WM_TIMER()
ON_WM_SETTINGCHANGE()
ON_REGISTERED_MESSAGE(g_uTaskbarCreated, &CSystemTray::OnTaskbarCreated)
END_MESSAGE_MAP()

CSystemTray::CSystemTray() : m_nCurrentIcon(0), m_nAnimationPeriod(0) {
    ResetState();
}

CSystemTray::CSystemTray(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID,
                         BOOL bHidden)
    : CSystemTray() {
    Create(pParent, uCallbackMessage, szTip, icon, uID, bHidden);
}

CSystemTray::~CSystemTray() {
    RemoveTrayIcon();
    m_IconList.RemoveAll();
    if (m_hWnd)
        DestroyWindow(); // a running animation timer ends with it
    m_hSavedIcon = 0;
    m_tnd.hIcon = 0;
    ReleaseUnusedIcons();
}

void CSystemTray::ResetState() {
    std::memset(&m_tnd, 0, sizeof(m_tnd));
    m_bEnabled = FALSE;
    m_bHidden = TRUE;
    m_bRemoved = TRUE;
    m_bShowIconPending = FALSE;
    m_uIDTimer = 0;
    m_hSavedIcon = 0;
    m_pTargetWnd = nullptr;
    m_uCreationFlags = 0;
    m_DefaultMenuItemID = 0;
    m_DefaultMenuItemByPos = TRUE;
}

BOOL CSystemTray::Create(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID,
                         BOOL bHidden) {
    m_bEnabled = LOBYTE(::GetVersion()) >= 4;
    if (!m_bEnabled)
        return FALSE;
    m_nMaxTooltipLength = sizeof(m_tnd.szTip);

    // Invisible and zero-sized: it only receives messages. Its creation is not checked; without it the icon
    // still works through the parent.
    if (!::IsWindow(m_hWnd))
        CreateEx(0, AfxRegisterWndClass(0), "", WS_POPUP, 0, 0, 0, 0, 0, 0);

    m_tnd.cbSize = sizeof(NOTIFYICONDATA);
    m_tnd.hWnd = pParent && ::IsWindow(pParent->GetSafeHwnd()) ? pParent->GetSafeHwnd() : m_hWnd;
    m_tnd.uID = uID;
    m_tnd.hIcon = icon;
    m_tnd.uFlags = kAllFlags;
    m_tnd.uCallbackMessage = uCallbackMessage;
    CopyTip(m_tnd.szTip, szTip, m_nMaxTooltipLength);

    m_uCreationFlags = m_tnd.uFlags;
    m_bHidden = bHidden;
    if (m_bHidden)
        return TRUE; // added by a later ShowTrayIcon

    BOOL added = ::Shell_NotifyIcon(NIM_ADD, &m_tnd);
    m_bShowIconPending = m_bHidden = m_bRemoved = !added;
    return added;
}

// ---- the modify family ----

BOOL CSystemTray::Modify(UINT flags) {
    m_tnd.uFlags = flags;
    if (m_bHidden)
        return TRUE; // the record goes with the next add
    return ::Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
}

BOOL CSystemTray::SetTrayIcon(HICON hIcon) {
    if (!m_bEnabled)
        return FALSE;
    m_tnd.hIcon = hIcon;
    BOOL result = Modify(NIF_ICON);
    ReleaseUnusedIcons();
    return result;
}

BOOL CSystemTray::SetTrayIconFromSystem(LPCSTR lpszIconName) {
    if (!m_bEnabled)
        return FALSE;
    return SetTrayIcon(::LoadIconA(0, lpszIconName)); // stored even when there is no such icon
}

BOOL CSystemTray::SetTrayIconFromSystem(UINT nIDResource) {
    return SetTrayIconFromSystem(MAKEINTRESOURCE(nIDResource));
}

BOOL CSystemTray::SetTrayIconFromResource(LPCSTR lpszIconName) {
    if (!m_bEnabled)
        return FALSE;
    HICON hIcon = static_cast<HICON>(
        ::LoadImageA(AfxGetResourceHandle(), lpszIconName, IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    if (!hIcon)
        return FALSE;
    // The loaded icon stays alive while the record names it, so that a later add (a taskbar restart,
    // showing after hiding) still carries a valid icon; it is destroyed at the next icon change.
    m_ownedIcons.push_back(hIcon);
    return SetTrayIcon(hIcon);
}

BOOL CSystemTray::SetTrayIconFromResource(UINT nIDResource) {
    return SetTrayIconFromResource(MAKEINTRESOURCE(nIDResource));
}

BOOL CSystemTray::SetTipText(LPCSTR pszTip) {
    if (!m_bEnabled)
        return FALSE;
    CopyTip(m_tnd.szTip, pszTip, m_nMaxTooltipLength);
    return Modify(NIF_TIP);
}

BOOL CSystemTray::SetTipText(UINT nID) {
    CString text;
    text.LoadString(nID);
    return SetTipText(text.GetString());
}

BOOL CSystemTray::SetCallbackMessage(UINT uCallbackMessage) {
    if (!m_bEnabled)
        return FALSE;
    m_tnd.uCallbackMessage = uCallbackMessage;
    return Modify(NIF_MESSAGE);
}

BOOL CSystemTray::SetNotifyWindow(CWnd* pWnd) {
    if (!m_bEnabled)
        return FALSE;
    if (!pWnd || !::IsWindow(pWnd->GetSafeHwnd()))
        return FALSE;
    m_tnd.hWnd = pWnd->GetSafeHwnd();
    return Modify(0);
}

void CSystemTray::ReleaseUnusedIcons() {
    auto unused = [&](HICON h) { return h != m_tnd.hIcon && h != m_hSavedIcon; };
    for (HICON h : m_ownedIcons)
        if (unused(h))
            ::DestroyIcon(h);
    m_ownedIcons.erase(std::remove_if(m_ownedIcons.begin(), m_ownedIcons.end(), unused), m_ownedIcons.end());
}

// ---- reading ----

CString CSystemTray::GetTipText() const {
    if (!m_bEnabled)
        return CString();
    return CString(m_tnd.szTip, static_cast<int>(strnlen(m_tnd.szTip, sizeof(m_tnd.szTip))));
}

HICON CSystemTray::GetTrayIcon() const {
    return m_bEnabled ? m_tnd.hIcon : 0;
}

CWnd* CSystemTray::GetNotifyWindow() const {
    return CWnd::FromHandle(m_tnd.hWnd);
}

CWnd* CSystemTray::GetMenuTarget() const {
    return m_pTargetWnd ? m_pTargetWnd : AfxGetMainWnd();
}

// ---- presence ----

BOOL CSystemTray::RemoveTrayIcon() {
    m_bShowIconPending = FALSE;
    if (!m_bEnabled || m_bRemoved)
        return TRUE;
    m_tnd.uFlags = 0;
    if (::Shell_NotifyIcon(NIM_DELETE, &m_tnd))
        m_bRemoved = m_bHidden = TRUE;
    return m_bRemoved;
}

BOOL CSystemTray::HideTrayIcon() {
    if (!m_bEnabled || m_bRemoved || m_bHidden)
        return TRUE;
    RemoveTrayIcon();
    return m_bHidden;
}

BOOL CSystemTray::AddTrayIcon() {
    if (!m_bRemoved)
        RemoveTrayIcon();
    if (m_bEnabled) {
        m_tnd.uFlags = kAllFlags;
        if (::Shell_NotifyIcon(NIM_ADD, &m_tnd))
            m_bHidden = m_bRemoved = m_bShowIconPending = FALSE; // shown: nothing left pending
        else
            m_bShowIconPending = TRUE;
    }
    return !m_bRemoved;
}

BOOL CSystemTray::ShowTrayIcon() {
    if (m_bRemoved)
        return AddTrayIcon();
    if (!m_bHidden)
        return TRUE;
    AddTrayIcon();
    return !m_bHidden;
}

BOOL CSystemTray::ReAddTrayIcon() {
    RemoveTrayIcon();
    return AddTrayIcon();
}

void CSystemTray::RetryPendingAdd() {
    if (!m_bShowIconPending || m_bHidden)
        return;
    m_tnd.uFlags = m_uCreationFlags;
    BOOL added = ::Shell_NotifyIcon(NIM_ADD, &m_tnd);
    // An add fails also when the shell still shows the icon (a work-area change, a broadcast to a shell that
    // kept its icons): then the icon is there, and a modify brings it up to date.
    if (!added)
        added = ::Shell_NotifyIcon(NIM_MODIFY, &m_tnd);
    m_bShowIconPending = m_bHidden = !added;
}

// ---- menu ----

BOOL CSystemTray::SetMenuTarget(CWnd* pWnd) {
    m_pTargetWnd = pWnd;
    return TRUE;
}

BOOL CSystemTray::SetDefaultMenuItem(UINT uItem, BOOL bByPos) {
    if (m_DefaultMenuItemID == uItem && m_DefaultMenuItemByPos == bByPos)
        return TRUE;
    m_DefaultMenuItemID = uItem;
    m_DefaultMenuItemByPos = bByPos;
    CMenu menu;
    if (!menu.LoadMenu(LOWORD(m_tnd.uID)))
        return FALSE;
    CMenu* pSubMenu = menu.GetSubMenu(0);
    if (!pSubMenu) {
        menu.DestroyMenu();
        return FALSE;
    }
    ::SetMenuDefaultItem(pSubMenu->m_hMenu, m_DefaultMenuItemID, m_DefaultMenuItemByPos);
    menu.DestroyMenu();
    return TRUE;
}

// ---- the window side ----

LRESULT CSystemTray::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == m_tnd.uCallbackMessage)
        return OnTrayNotify(wParam, lParam);
    return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CSystemTray::OnTrayNotify(WPARAM wParam, LPARAM lParam) {
    if (wParam != m_tnd.uID)
        return 0;
    CWnd* pTarget = GetMenuTarget();
    if (!pTarget)
        return 0;
    if (LOWORD(static_cast<std::uintptr_t>(lParam)) == WM_RBUTTONUP) {
        CMenu menu;
        if (!menu.LoadMenu(LOWORD(m_tnd.uID)))
            return 0;
        CMenu* pSubMenu = menu.GetSubMenu(0);
        if (!pSubMenu) {
            menu.DestroyMenu();
            return 0;
        }
        ::SetMenuDefaultItem(pSubMenu->m_hMenu, m_DefaultMenuItemID, m_DefaultMenuItemByPos);
        PrepareTrayMenu(pSubMenu);
        POINT pos{};
        ::GetCursorPos(&pos);
        // In the foreground first, or the menu would not close when the person clicks elsewhere.
        ::SetForegroundWindow(pTarget->GetSafeHwnd());
        pSubMenu->TrackPopupMenu(0, pos.x, pos.y, pTarget, nullptr);
        ::PostMessageA(pTarget->GetSafeHwnd(), WM_NULL, 0, 0);
        menu.DestroyMenu();
    }
    return 1;
}

LRESULT CSystemTray::OnTaskbarCreated(WPARAM, LPARAM) {
    m_bShowIconPending = TRUE;
    RetryPendingAdd();
    return 0;
}

void CSystemTray::OnSettingChange(UINT uFlags, LPCSTR lpszSection) {
    CWnd::OnSettingChange(uFlags, lpszSection);
    if (uFlags == SPI_SETWORKAREA) {
        m_bShowIconPending = !m_bHidden;
        RetryPendingAdd();
    }
}
