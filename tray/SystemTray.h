// The notification-area icon of a window.
#pragma once

#include "platform/framework/afxwin.h"

#include <vector>

class CSystemTray {
public:
    CSystemTray() = default;
    virtual ~CSystemTray();
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    BOOL Create(CWnd* pParent, UINT uCallbackMessage, LPCSTR szTip, HICON icon, UINT uID,
                BOOL bHidden = FALSE);
    BOOL RemoveIcon();
    // The icon's callback: the popup menu on a right-button release, the default command on a double click.
    virtual LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);

    bool IsCreated() const { return m_bCreated; }
    UINT GetCallbackMessage() const { return m_uCallbackMessage; }

private:
    CWnd* m_pParent = nullptr;
    UINT m_uCallbackMessage = 0;
    UINT m_uID = 0;
    HICON m_hIcon = 0;
    CString m_strTip;
    bool m_bCreated = false;
};
