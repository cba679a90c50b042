/*
 * Wraps Win32 menu handles in objects. FromHandle and GetSubMenu hand out shared objects from a
 * process-wide map under g_lock, while LoadMenu, CreatePopupMenu and Attach fill an object that
 * the caller made; its destructor destroys whatever handle it still holds. TrackPopupMenu records
 * the open popup per thread, which CWnd::UpdatePopupMenu reads to find the parent menu.
 */
#include "platform/framework/menu.h"

#include "platform/framework/wnd.h"

#include <map>
#include <memory>
#include <mutex>

namespace {
thread_local HMENU t_trackingMenu = 0;
std::mutex g_lock;
std::map<HMENU, std::unique_ptr<CMenu>>& TempMenus() {
    // Never freed, so the CMenu destructors of the entries, which destroy menus, do not run at
    // program exit.
    static auto* menus = new std::map<HMENU, std::unique_ptr<CMenu>>();
    return *menus;
}
} // namespace

HMENU AfxGetTrackingMenu() {
    return t_trackingMenu;
}

CMenu::~CMenu() {
    // A menu object owns its menu only when it loaded or created it; attached handles are detached first.
    if (m_hMenu)
        ::DestroyMenu(m_hMenu);
}

CMenu* CMenu::FromHandle(HMENU hMenu) {
    if (!hMenu)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    auto& slot = TempMenus()[hMenu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        slot->m_hMenu = hMenu;
    }
    if (!::IsMenu(hMenu)) { // a stale handle reused: keep the object but never destroy through it
        slot->m_hMenu = hMenu;
    }
    return slot.get();
}

BOOL CMenu::Attach(HMENU hMenu) {
    if (m_hMenu || !hMenu)
        return FALSE;
    m_hMenu = hMenu;
    return TRUE;
}

HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = 0;
    return h;
}

BOOL CMenu::LoadMenu(UINT nIDResource) {
    if (m_hMenu)
        return FALSE;
    m_hMenu = ::LoadMenuA(0, MAKEINTRESOURCE(nIDResource));
    return m_hMenu ? TRUE : FALSE;
}

BOOL CMenu::CreatePopupMenu() {
    if (m_hMenu)
        return FALSE;
    m_hMenu = ::CreatePopupMenu();
    return m_hMenu ? TRUE : FALSE;
}

BOOL CMenu::DestroyMenu() {
    if (!m_hMenu)
        return FALSE;
    HMENU h = Detach();
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = TempMenus().find(h);
        // erase runs the mapped object's destructor, so its handle is cleared first; otherwise h
        // would be destroyed there and again below. The entry is left alone when it is this
        // object, which would be deleted while still running.
        if (it != TempMenus().end() && it->second.get() != this) {
            it->second->m_hMenu = 0;
            TempMenus().erase(it);
        }
    }
    return ::DestroyMenu(h);
}

UINT CMenu::GetMenuItemCount() const {
    return static_cast<UINT>(::GetMenuItemCount(m_hMenu));
}
UINT CMenu::GetMenuItemID(int nPos) const {
    return ::GetMenuItemID(m_hMenu, nPos);
}
UINT CMenu::GetMenuState(UINT nID, UINT nFlags) const {
    return ::GetMenuState(m_hMenu, nID, nFlags);
}
// The result belongs to the map, so callers must not delete it; a position without a submenu gives
// null.
CMenu* CMenu::GetSubMenu(int nPos) const {
    return FromHandle(::GetSubMenu(m_hMenu, nPos));
}
BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR text) {
    return ::AppendMenuA(m_hMenu, nFlags, nIDNewItem, text);
}
BOOL CMenu::DeleteMenu(UINT nPosition, UINT nFlags) {
    return ::DeleteMenu(m_hMenu, nPosition, nFlags);
}
// Unlike DeleteMenu, this leaves a submenu opened by the item alive, for reuse.
BOOL CMenu::RemoveMenu(UINT nPosition, UINT nFlags) {
    return ::RemoveMenu(m_hMenu, nPosition, nFlags);
}
UINT CMenu::CheckMenuItem(UINT nIDCheckItem, UINT nCheck) {
    return static_cast<UINT>(::CheckMenuItem(m_hMenu, nIDCheckItem, nCheck));
}
UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    return static_cast<UINT>(::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable));
}

BOOL CMenu::TrackPopupMenu(UINT nFlags, int x, int y, CWnd* pWnd, LPCRECT lpRect) {
    // Saved and restored so that a popup tracked from within another one's message handling leaves
    // the outer menu recorded.
    HMENU previous = t_trackingMenu;
    t_trackingMenu = m_hMenu;
    BOOL result = ::TrackPopupMenu(m_hMenu, nFlags, x, y, 0, pWnd ? pWnd->GetSafeHwnd() : 0, lpRect);
    t_trackingMenu = previous;
    return result;
}
