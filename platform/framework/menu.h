// The framework's menu object.
//
// Threads: a menu object is used on one thread at a time, as its window's; FromHandle may be called from any
// thread, and the map of handles to objects it keeps is locked.
#pragma once

#include "platform/framework/cmdtarget.h"

class CMenu : public CObject {
public:
    HMENU m_hMenu = 0;

    CMenu() = default;
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    // A menu object for a handle; the same object every time for the same handle, kept until the menu is
    // destroyed through the framework.
    static CMenu* FromHandle(HMENU hMenu);
    operator HMENU() const { return m_hMenu; }

    BOOL Attach(HMENU hMenu);
    HMENU Detach();
    BOOL LoadMenu(UINT nIDResource);
    BOOL CreatePopupMenu();
    BOOL DestroyMenu();

    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int nPos) const;
    UINT GetMenuState(UINT nID, UINT nFlags) const;
    CMenu* GetSubMenu(int nPos) const;
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCSTR text = nullptr);
    BOOL DeleteMenu(UINT nPosition, UINT nFlags);
    BOOL RemoveMenu(UINT nPosition, UINT nFlags);
    UINT CheckMenuItem(UINT nIDCheckItem, UINT nCheck);
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
    // Tracks the popup; while it is open, it is the menu the framework tracks for this thread.
    BOOL TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect = nullptr);
};

// The popup menu that CMenu::TrackPopupMenu tracks on this thread, or 0.
HMENU AfxGetTrackingMenu();
