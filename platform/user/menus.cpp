// Menus: created, loaded from resources, queried and changed, and tracked as popups through the screen.
#include "platform/kernel/resources.h"
#include "platform/user/pending_answers.h"
#include "platform/user/state.h"
#include "platform/user/templates.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

using namespace platform;
using namespace platform::detail;

namespace {

// Callers hold S().lock, and the pointer leads into the shared table, so it must not be used after
// the lock is released or the menu erased. The lock is a plain std::mutex: the helpers up here
// never take it themselves, and the public functions that do must not call one another while
// holding it.
MenuRec* FindMenu(HMENU menu) {
    auto it = S().menus.find(menu);
    return it == S().menus.end() ? nullptr : &it->second;
}

// Handles go up by two, and destroying a menu does not wind the counter back, so a stale handle
// finds nothing instead of a newer menu.
HMENU NewMenu(bool popup) {
    HMENU h = S().nextMenu;
    S().nextMenu += 2;
    S().menus[h].popup = popup;
    return h;
}

// Finds an item by command (searching submenus, as Windows does) or by position.
MenuItem* Locate(HMENU menu, UINT item, UINT flags, MenuRec** owner = nullptr) {
    MenuRec* m = FindMenu(menu);
    if (!m)
        return nullptr;
    // A position counts every item of this one menu, separators and submenu openers included;
    // submenus are not searched.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size())
            return nullptr;
        if (owner)
            *owner = m;
        return &m->items[item];
    }
    // This level is searched completely before any submenu, so with duplicate ids the item nearest
    // the top wins. Separators and items that open a submenu cannot be found by command.
    for (auto& it : m->items) {
        if (!it.submenu && !it.separator && it.id == item) {
            if (owner)
                *owner = m;
            return &it;
        }
    }
    for (auto& it : m->items)
        if (it.submenu)
            if (MenuItem* found = Locate(it.submenu, item, flags, owner))
                return found;
    return nullptr;
}

// Copies a resource template into the table, depth first: a submenu is complete before the item
// that opens it is added to its parent.
void Build(HMENU into, const std::vector<MenuTemplateItem>& items) {
    for (const auto& t : items) {
        MenuItem mi;
        mi.text = t.text ? t.text : "";
        // A template entry with neither text nor children counts as a separator even without the
        // flag.
        mi.separator = (t.flags & MF_SEPARATOR) || (!t.text && t.children.empty());
        // Only true state bits are kept. Separator and popup are held in their own fields, and
        // GetMenuState adds those bits back.
        mi.state = t.flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MFS_DEFAULT);
        mi.id = t.id;
        if (!t.children.empty()) {
            mi.submenu = NewMenu(true);
            Build(mi.submenu, t.children);
        }
        // The parent is looked up by handle for each item because NewMenu may have added records
        // to the same table since the last one.
        S().menus[into].items.push_back(std::move(mi));
    }
}

bool AppendItem(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    MenuRec* m = FindMenu(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return false;
    }
    MenuItem mi;
    mi.separator = (flags & MF_SEPARATOR) != 0;
    mi.text = (text && !mi.separator) ? text : "";
    mi.state = flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MFS_DEFAULT);
    // With MF_POPUP the argument is a menu handle, otherwise a command id. An attached menu
    // belongs to this tree from here on: DestroyTree takes it down with its parent.
    if (flags & MF_POPUP)
        mi.submenu = static_cast<HMENU>(idOrPopup);
    else
        mi.id = static_cast<UINT>(idOrPopup);
    m->items.push_back(std::move(mi));
    return true;
}

void DestroyTree(HMENU menu) {
    MenuRec* m = FindMenu(menu);
    if (!m)
        return;
    // The submenu handles are copied first because the erase below frees the items that hold them.
    // Erasing before descending also means that a menu reached a second time is no longer found,
    // which ends the recursion.
    std::vector<HMENU> subs;
    for (auto& it : m->items)
        if (it.submenu)
            subs.push_back(it.submenu);
    S().menus.erase(menu);
    for (HMENU s : subs)
        DestroyTree(s);
}

// Builds the tree the screen is given to show, so that it need not look into the table. The top
// menu is depth 0 and levels 0 to 8 are described; anything deeper comes out with no children,
// which also bounds a menu that contains itself.
std::vector<PopupMenuItem> Describe(HMENU menu, int depth = 0) {
    std::vector<PopupMenuItem> out;
    MenuRec* m = FindMenu(menu);
    if (!m || depth > 8)
        return out;
    for (auto& it : m->items) {
        // The initialisers follow the field order of PopupMenuItem. Grayed and disabled become one
        // flag here.
        PopupMenuItem p{it.id,
                        it.text,
                        it.separator,
                        (it.state & MF_CHECKED) != 0,
                        (it.state & (MF_GRAYED | MF_DISABLED)) != 0,
                        (it.state & MFS_DEFAULT) != 0,
                        {}};
        if (it.submenu)
            p.children = Describe(it.submenu, depth + 1);
        out.push_back(std::move(p));
    }
    return out;
}

} // namespace

HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> hold(S().lock);
    return NewMenu(true);
}

HMENU LoadMenuA(HINSTANCE, LPCSTR name) {
    // Only numeric resource ids are accepted; a name given as a string fails. The module handle is
    // ignored.
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const Resource* r =
        FindResource(ResourceType::Menu, static_cast<int>(reinterpret_cast<std::uintptr_t>(name)));
    if (!r) {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return 0;
    }
    auto* t = static_cast<const MenuTemplate*>(r->data);
    std::lock_guard<std::mutex> hold(S().lock);
    // Each load builds a new tree with its own handles, so changing one loaded copy leaves the
    // others as they were.
    HMENU bar = NewMenu(false);
    Build(bar, t->items);
    return bar;
}

BOOL DestroyMenu(HMENU menu) {
    std::lock_guard<std::mutex> hold(S().lock);
    if (!FindMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    DestroyTree(menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    std::lock_guard<std::mutex> hold(S().lock);
    return FindMenu(menu) ? TRUE : FALSE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    std::lock_guard<std::mutex> hold(S().lock);
    return AppendItem(menu, flags, idOrPopup, text) ? TRUE : FALSE;
}

namespace {
BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroySubmenu) {
    std::lock_guard<std::mutex> hold(S().lock);
    // An item found by command may sit in a submenu, so the erase must work on the menu that
    // really holds it.
    MenuRec* owner = nullptr;
    MenuItem* it = Locate(menu, position, flags, &owner);
    if (!it) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Read before the erase, after which the item pointer no longer refers to this item.
    HMENU sub = it->submenu;
    // The pointer's distance from the start of the vector is the index: an item three past data()
    // is erased at begin() + 3.
    owner->items.erase(owner->items.begin() + (it - owner->items.data()));
    if (destroySubmenu && sub)
        DestroyTree(sub);
    return TRUE;
}
} // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    return RemoveItem(menu, position, flags, true);
}
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    // The detached submenu stays in the table under its handle, so it can be attached elsewhere or
    // passed to DestroyMenu.
    return RemoveItem(menu, position, flags, false);
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuRec* m = FindMenu(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size())
        return 0;
    return m->items[static_cast<std::size_t>(position)].submenu;
}

int GetMenuItemCount(HMENU menu) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuRec* m = FindMenu(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

UINT GetMenuItemID(HMENU menu, int position) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuRec* m = FindMenu(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size())
        return 0xFFFFFFFFu;
    const MenuItem& it = m->items[static_cast<std::size_t>(position)];
    if (it.submenu)
        return 0xFFFFFFFFu; // -1: the item opens a submenu
    return it.separator ? 0 : it.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuItem* it = Locate(menu, item, flags);
    if (!it)
        return 0xFFFFFFFFu;
    UINT state = it->state;
    if (it->separator)
        state |= MF_SEPARATOR;
    if (it->submenu) {
        MenuRec* sub = FindMenu(it->submenu);
        // The submenu's item count goes into the second byte: three items give 0x300, and with
        // MF_POPUP (0x10) 0x310. Locate finds submenu openers only by position, so a lookup by
        // command never gets here.
        state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return state;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int max, UINT flags) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuItem* it = Locate(menu, item, flags);
    if (!it)
        return 0;
    // Without a buffer the answer is the full text length, not counting a terminator.
    if (!buffer || max <= 0)
        return static_cast<int>(it->text.size());
    // The terminator takes one place of max: a ten-character text with max 5 copies four
    // characters and returns 4.
    int n = std::min<int>(static_cast<int>(it->text.size()), max - 1);
    std::memcpy(buffer, it->text.data(), static_cast<std::size_t>(n));
    buffer[n] = '\0';
    return n;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    std::lock_guard<std::mutex> hold(S().lock);
    // The one argument carries both how to find the item (MF_BYPOSITION) and the new check state.
    MenuItem* it = Locate(menu, item, check);
    if (!it)
        return 0xFFFFFFFFu;
    DWORD old = it->state & MF_CHECKED;
    if (check & MF_CHECKED)
        it->state |= MF_CHECKED;
    else
        it->state &= ~MF_CHECKED;
    return old;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuItem* it = Locate(menu, item, enable);
    if (!it)
        return -1;
    BOOL old = static_cast<BOOL>(it->state & (MF_GRAYED | MF_DISABLED));
    // Both bits are replaced together, and MF_ENABLED is zero, so passing it clears them. A
    // checked, grayed item (0x9) becomes 0x8, and the call returns the old 0x1.
    it->state = (it->state & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuRec* m = FindMenu(menu);
    if (!m)
        return FALSE;
    // Clearing first keeps at most one default per menu. The old default is gone even when the new
    // item is not found.
    for (auto& it : m->items)
        it.state &= ~MFS_DEFAULT;
    if (item == 0xFFFFFFFFu)
        return TRUE; // -1 removes the default
    MenuItem* it = nullptr;
    if (byPosition) {
        if (item < m->items.size())
            it = &m->items[item];
    } else {
        // Only this menu's own items are considered, submenu openers included, and the last of
        // several equal ids is taken.
        for (auto& candidate : m->items)
            if (candidate.id == item && !candidate.separator)
                it = &candidate;
    }
    if (!it)
        return FALSE;
    it->state |= MFS_DEFAULT;
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    std::lock_guard<std::mutex> hold(S().lock);
    MenuRec* m = FindMenu(menu);
    if (!m)
        return 0xFFFFFFFFu;
    for (std::size_t i = 0; i < m->items.size(); ++i)
        if (m->items[i].state & MFS_DEFAULT)
            return byPosition ? static_cast<UINT>(i) : m->items[i].id;
    return 0xFFFFFFFFu;
}

HMENU GetMenu(HWND hwnd) {
    std::lock_guard<std::mutex> hold(S().lock);
    WindowRec* w = Find(hwnd);
    // On Windows a child window's menu argument is its control id, so a child reports no menu.
    return w && !(w->style & WS_CHILD) ? w->menu : 0;
}

namespace {

// The menus waiting for a choice (0: cancelled), so that the end of the program can cancel them as it
// answers boxes.
PendingList<UINT>& OpenMenus() {
    static PendingList<UINT> menus;
    return menus;
}

} // namespace

namespace platform::detail {

void EndPopupMenus(bool ending) {
    OpenMenus().End(ending);
}

} // namespace platform::detail

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
    // IsMenu takes S().lock itself, so this check must stay outside the locked block below.
    if (!IsMenu(menu)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if (!IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool notify = !(flags & TPM_NONOTIFY);
    if (notify) {
        SendMessageA(owner, WM_ENTERMENULOOP, TRUE, 0);
        // Sent before the menu is described, so that items the owner checks, grays or adds in its
        // handler are shown. S().lock must be free here, as such a handler calls the menu
        // functions that take it.
        SendMessageA(owner, WM_INITMENUPOPUP, static_cast<WPARAM>(menu), MAKELPARAM(0, FALSE));
    }
    PopupMenuRequest request;
    {
        std::lock_guard<std::mutex> hold(S().lock);
        request = PopupMenuRequest{owner, x, y, flags, Describe(menu)};
    }
    // Shared with the screen's callback, so the object still exists if an answer comes after this
    // function has returned.
    auto outcome = std::make_shared<OneShotAnswer<UINT>>(CurrentQueue());
    // When the list does not accept the menu, nothing is shown, but the owner still gets the
    // closing messages that pair with the opening ones.
    if (OpenMenus().Add(outcome, 0)) {
        GetScreen()->ShowPopupMenu(request, [outcome](UINT id) { outcome->Answer(id); });
        PumpMessagesUntil([&] { return outcome->Done(); }); // the menu's modal loop
        OpenMenus().Remove(outcome);
    }
    if (notify) {
        SendMessageA(owner, WM_UNINITMENUPOPUP, static_cast<WPARAM>(menu), 0);
        SendMessageA(owner, WM_EXITMENULOOP, TRUE, 0);
    }
    UINT id = outcome->Value();
    // The caller takes the command as the return value, 0 meaning no choice, and no WM_COMMAND is
    // posted.
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(id);
    if (id == 0)
        return FALSE;
    // Posted, not sent, so the owner handles the command after the menu's closing messages. Only
    // the low 16 bits of the id travel: 0x12345 would arrive as 0x2345.
    PostMessageA(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
    return TRUE;
}
