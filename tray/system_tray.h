// The notification-area icon of a program: its image, tip, callback message and popup menu, kept through a
// restart of the taskbar and through work-area changes, and an optional icon animation. The object owns an
// invisible tray window that receives the shell's broadcasts, the animation timer and, when no other window
// is named, the icon's callbacks.
#pragma once

#include "platform/framework/afxwin.h"
#include "platform/shell/shell.h"

#include <vector>

class CSystemTray : public CWnd {
public:
    CSystemTray();
    CSystemTray(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID,
                BOOL bHidden = FALSE);
    ~CSystemTray() override;

    BOOL Create(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID,
                BOOL bHidden = FALSE);

    // Icon, tip and message: stored in the icon record, sent at once unless the icon is hidden.
    BOOL SetTrayIcon(HICON hIcon);
    BOOL SetTrayIconFromSystem(LPCSTR lpszIconName);
    BOOL SetTrayIconFromSystem(UINT nIDResource);
    BOOL SetTrayIconFromResource(LPCSTR lpszIconName);
    BOOL SetTrayIconFromResource(UINT nIDResource);
    BOOL SetTipText(LPCSTR pszTip);
    BOOL SetTipText(UINT nID);
    BOOL SetCallbackMessage(UINT uCallbackMessage);
    BOOL SetNotifyWindow(CWnd* pWnd);

    CString GetTipText() const;
    HICON GetTrayIcon() const;
    CWnd* GetNotifyWindow() const;
    UINT GetCallbackMessage() const { return m_tnd.uCallbackMessage; }
    CWnd* GetMenuTarget() const;
    void GetDefaultMenuItem(UINT& uItem, BOOL& bByPos) const {
        uItem = m_DefaultMenuItemID;
        bByPos = m_DefaultMenuItemByPos;
    }

    // Presence in the notification area.
    BOOL AddTrayIcon();
    BOOL RemoveTrayIcon();
    BOOL HideTrayIcon();
    BOOL ShowTrayIcon();
    BOOL ReAddTrayIcon();
    void RetryPendingAdd();

    BOOL SetMenuTarget(CWnd* pWnd);
    BOOL SetDefaultMenuItem(UINT uItem, BOOL bByPos);

    // Icon animation: a list of icons cycled on the tray window's timer.
    static constexpr UINT_PTR kAnimationTimerId = 4567;
    BOOL SetAnimationIcons(UINT nFirstIconID, UINT nLastIconID);
    BOOL SetAnimationIcons(const HICON* pHIconList, UINT nNumIcons);
    BOOL StartAnimation(UINT nDelayMilliSeconds, UINT nNumSeconds);
    BOOL NextAnimationFrame();
    BOOL EndAnimation();

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The icon's mouse notifications: a right-button release opens the popup menu.
    virtual LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    // Lets a derived class change the popup menu before it shows.
    virtual void PrepareTrayMenu(CMenu* pSubMenu) {}

    // The state of the icon, for the owner and for tests.
    BOOL IsEnabled() const { return m_bEnabled; }
    BOOL IsHidden() const { return m_bHidden; }
    BOOL IsRemoved() const { return m_bRemoved; }
    BOOL IsAddPending() const { return m_bShowIconPending; }
    BOOL IsAnimating() const { return m_uIDTimer != 0; }
    const NOTIFYICONDATA& IconRecord() const { return m_tnd; }
    // The registered "TaskbarCreated" message.

protected:
    void ResetState();

    void OnTimer(UINT_PTR nIDEvent);
    void OnSettingChange(UINT uFlags, LPCSTR lpszSection);
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    BOOL Modify(UINT flags);
    // Icons this object loaded are kept while the record or the saved icon names them.
    void ReleaseUnusedIcons();

    NOTIFYICONDATA m_tnd;
    BOOL m_bEnabled;
    BOOL m_bHidden;
    BOOL m_bRemoved;
    BOOL m_bShowIconPending;
    CWnd* m_pTargetWnd;
    CArray<HICON, HICON> m_IconList;
    UINT_PTR m_uIDTimer;
    INT_PTR m_nCurrentIcon;
    COleDateTime m_StartTime;
    UINT m_nAnimationPeriod;
    HICON m_hSavedIcon;
    UINT m_DefaultMenuItemID;
    BOOL m_DefaultMenuItemByPos;
    UINT m_uCreationFlags;
    std::vector<HICON> m_ownedIcons;

    static UINT m_nMaxTooltipLength;
};
