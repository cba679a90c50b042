/*
 * Ties window handles to CWnd objects and routes window messages to their handlers. CreateEx sets
 * a thread hook that attaches the object during window creation and puts AfxWndProc in place of
 * the window's procedure. From then on AfxWndProc finds the object in the permanent map and calls
 * WindowProc, which tries command routing or the message maps and falls back to the earlier
 * procedure. WM_NCDESTROY cuts the tie again. Both handle maps share g_lock; the message being
 * handled is kept per thread for Default.
 */
#include "platform/framework/wnd.h"

#include "platform/framework/winapp.h"
#include "platform/user/screen.h"
#include "platform/user/window_manager.h"

#include <map>
#include <memory>
#include <mutex>

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

namespace {
std::mutex g_lock;
std::map<HWND, CWnd*>& Permanent() {
    // Never freed, so window objects destroyed during program exit can still look themselves up in
    // Detach.
    static auto* map = new std::map<HWND, CWnd*>();
    return *map;
}
std::map<HWND, std::unique_ptr<CWnd>>& Temporary() {
    static auto* map = new std::map<HWND, std::unique_ptr<CWnd>>();
    return *map;
}
struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
thread_local CurrentMessage t_current{};

void CreateHook(HWND hwnd, void* context) {
    auto* wnd = static_cast<CWnd*>(context);
    wnd->Attach(hwnd);
    wnd->SubclassWindow(hwnd);
}
} // namespace

CWnd::~CWnd() {
    if (m_hWnd && ::IsWindow(m_hWnd)) {
        HWND h = m_hWnd;
        ::DestroyWindow(h);
    }
    Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = Permanent().find(hWnd);
    return it == Permanent().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    if (!hWnd)
        return nullptr;
    // This lookup takes g_lock itself, so it has to finish before the lock below; std::mutex is
    // not recursive.
    if (CWnd* p = FromHandlePermanent(hWnd))
        return p;
    std::lock_guard<std::mutex> hold(g_lock);
    auto& slot = Temporary()[hWnd];
    if (!slot)
        slot = std::make_unique<CWnd>();
    slot->m_hWnd = hWnd; // temporary objects never own their window
    return slot.get();
}

BOOL CWnd::Attach(HWND hWnd) {
    if (!hWnd)
        return FALSE;
    std::lock_guard<std::mutex> hold(g_lock);
    m_hWnd = hWnd;
    Permanent()[hWnd] = this;
    Temporary().erase(hWnd);
    return TRUE;
}

HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h) {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = Permanent().find(h);
        if (it != Permanent().end() && it->second == this)
            Permanent().erase(it);
    }
    m_hWnd = 0;
    return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (m_hWnd != hWnd && !Attach(hWnd))
        return FALSE;
    auto old = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
    // If AfxWndProc is already installed, m_pfnSuper is left alone; storing AfxWndProc there would
    // make DefWindowProc call back into it without end.
    if (old != &AfxWndProc) {
        m_pfnSuper = old;
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
    return TRUE;
}

void AfxHookWindowCreate(CWnd* pWnd) {
    platform::SetThreadCreateHook(&CreateHook, pWnd);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param) {
    AfxHookWindowCreate(this);
    HWND h = ::CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, idOrMenu,
                               AfxGetInstanceHandle(), param);
    // Cleared even after a failed creation, or the next window created on this thread could be
    // attached to this object. On success the hook has set m_hWnd.
    platform::SetThreadCreateHook(nullptr, nullptr);
    return h ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() {
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        if (OnCommand(wParam, lParam)) {
            *pResult = 0;
            return TRUE;
        }
        return FALSE;
    }
    // The most derived map comes first, so a derived class's handler hides a base one for the same
    // message; an entry with a null pfn ends each table.
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            // A registered message is known only at run time; while its variable is still 0 the
            // entry is skipped, so WM_NULL, which is 0, does not match it.
            bool match = e->pRegistered ? (*e->pRegistered != 0 && *e->pRegistered == message)
                                        : (e->nMessage == message && e->nMessage != WM_COMMAND);
            if (!match)
                continue;
            *pResult = e->pfn(this, AFX_MSGCALL{message, wParam, lParam, nullptr});
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    UINT nID = LOWORD(wParam);
    // A command is routed only when its update handler, if any, leaves it enabled; without a handler it
    // passes.
    return OnCmdMsg(nID, CN_COMMAND, nullptr);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper)
        return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // Replays the message with the parameters it arrived with, whatever the handler did to its own
    // copies.
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

LRESULT AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (!pWnd)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    // Handlers can be re-entered: one that resizes the window receives WM_SIZE inside the outer
    // message. Restoring the outer values keeps a later Default() there on its own message.
    CurrentMessage saved = t_current;
    t_current = CurrentMessage{hWnd, message, wParam, lParam};
    LRESULT result = pWnd->WindowProc(message, wParam, lParam);
    t_current = saved;
    if (message == WM_NCDESTROY) {
        // WM_NCDESTROY is the window's last message. The object is detached before PostNcDestroy
        // and not touched after it, so an override may delete the object.
        pWnd->Detach();
        pWnd->PostNcDestroy();
    }
    return result;
}

BOOL AfxPreTranslateMessage(MSG* pMsg) {
    for (HWND h = pMsg->hwnd; h; h = ::GetParent(h)) {
        if (CWnd* p = CWnd::FromHandlePermanent(h))
            if (p->PreTranslateMessage(pMsg))
                return TRUE;
        // GetParent returns the owner for a top-level popup, so the walk stops at the first window
        // that is not a child; otherwise the owner would see keys meant for its dialog.
        if (!(::GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD))
            break;
    }
    return FALSE;
}

void CWnd::UpdatePopupMenu(CMenu* pPopupMenu, CCmdTarget* pTarget) {
    CCmdUI state;
    state.m_pMenu = pPopupMenu;
    // The parent menu: the popup itself when it is the menu tracked for this thread; otherwise the menu bar
    // that holds it, found by position.
    HMENU hParentMenu;
    if (AfxGetTrackingMenu() == pPopupMenu->m_hMenu) {
        state.m_pParentMenu = pPopupMenu;
    } else if ((hParentMenu = ::GetMenu(m_hWnd)) != 0) {
        int count = ::GetMenuItemCount(hParentMenu);
        for (int i = 0; i < count; ++i)
            if (::GetSubMenu(hParentMenu, i) == pPopupMenu->m_hMenu) {
                state.m_pParentMenu = CMenu::FromHandle(hParentMenu);
                break;
            }
    }
    state.m_nIndexMax = pPopupMenu->GetMenuItemCount();
    for (state.m_nIndex = 0; state.m_nIndex < state.m_nIndexMax; state.m_nIndex++) {
        state.m_nID = pPopupMenu->GetMenuItemID(static_cast<int>(state.m_nIndex));
        if (state.m_nID == 0)
            continue; // separator or invalid item
        if (state.m_nID == static_cast<UINT>(-1)) {
            // A submenu: routed to its first item.
            state.m_pSubMenu = pPopupMenu->GetSubMenu(static_cast<int>(state.m_nIndex));
            // The submenu is skipped if it is missing or if its first item is a separator or opens
            // another submenu, since there is then no command to ask about.
            if (!state.m_pSubMenu || (state.m_nID = state.m_pSubMenu->GetMenuItemID(0)) == 0 ||
                state.m_nID == static_cast<UINT>(-1)) {
                state.m_pSubMenu = nullptr;
                continue;
            }
            state.DoUpdate(pTarget, FALSE);
        } else {
            state.m_pSubMenu = nullptr;
            state.DoUpdate(pTarget, FALSE);
        }
        // An update handler may have removed items: step back by as many, then past items of the same
        // command.
        UINT count = pPopupMenu->GetMenuItemCount();
        if (count < state.m_nIndexMax) {
            // With five items, if the handler at index 2 deletes its own item, count is 4 and the
            // index drops to 1; the loop's increment then lands on 2, the item that followed.
            state.m_nIndex -= (state.m_nIndexMax - count);
            while (state.m_nIndex < count &&
                   pPopupMenu->GetMenuItemID(static_cast<int>(state.m_nIndex)) == state.m_nID)
                state.m_nIndex++;
        }
        state.m_nIndexMax = count;
    }
}

BOOL CWnd::SetWindowPos(const CWnd* pAfter, int x, int y, int cx, int cy, UINT flags) {
    // 0 is HWND_TOP, so a null pAfter raises the window unless flags contain SWP_NOZORDER.
    HWND after = pAfter ? pAfter->m_hWnd : 0;
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, flags);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT dlg;
    ::GetWindowRect(m_hWnd, &dlg);
    RECT area = platform::GetWorkAreaRect();
    RECT center = area;
    HWND owner = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (owner && owner == ::GetDesktopWindow())
        center = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}; // the screen
    else if (owner && ::IsWindowVisible(owner) && !::IsIconic(owner))
        ::GetWindowRect(owner, &center);
    LONG w = dlg.right - dlg.left, h = dlg.bottom - dlg.top;
    LONG x = (center.left + center.right) / 2 - w / 2;
    LONG y = (center.top + center.bottom) / 2 - h / 2;
    // Keep it inside the work area.
    if (x + w > area.right)
        x = area.right - w;
    // The left edge is checked after the right, so it wins when the window is too wide: for an
    // area of 0 to 800 and a width of 1000, x becomes -200 and then 0.
    if (x < area.left)
        x = area.left;
    if (y + h > area.bottom)
        y = area.bottom - h;
    if (y < area.top)
        y = area.top;
    ::SetWindowPos(m_hWnd, 0, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return static_cast<HICON>(::SendMessageA(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, hIcon));
}

void CWnd::GetWindowText(CString& text) const {
    int n = ::GetWindowTextLengthA(m_hWnd);
    char* buf = text.GetBuffer(n + 1);
    ::GetWindowTextA(m_hWnd, buf, n + 1);
    text.ReleaseBuffer();
}

namespace {
BOOL ModifyWindowLong(HWND hwnd, int index, DWORD remove, DWORD add) {
    DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(hwnd, index));
    // Bits named in both masks end up set, as add is applied last: 0x6 with remove 0x2 and add 0x3
    // gives 0x7.
    DWORD next = (style & ~remove) | add;
    if (next == style)
        return FALSE;
    ::SetWindowLongPtrA(hwnd, index, static_cast<LONG_PTR>(next));
    return TRUE;
}
} // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    return ModifyWindowLong(m_hWnd, GWL_STYLE, remove, add);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type) {
    if (!caption)
        caption = AfxGetAppName();
    return ::MessageBoxA(m_hWnd, text, caption, type);
}

int CWnd::RunModalLoop(DWORD) {
    m_bModalContinue = true;
    HWND self = m_hWnd;
    // The window test ends the loop when the window is destroyed without EndModalLoop;
    // m_nModalResult then keeps its earlier value, which CDialog::DoModal sets to -1.
    platform::PumpMessagesUntil([&] { return !::IsWindow(self) || !ContinueModal(); },
                                [](MSG& msg) { return AfxPreTranslateMessage(&msg) != FALSE; });
    m_bModalContinue = false;
    return m_nModalResult;
}

BOOL CWnd::ContinueModal() {
    return m_bModalContinue ? TRUE : FALSE;
}

void CWnd::EndModalLoop(int nResult) {
    m_nModalResult = nResult;
    // Without a running loop, as when OnInitDialog ends the dialog, only the result is stored.
    // Otherwise WM_NULL wakes a loop waiting for messages, so that it tests its condition again.
    if (m_bModalContinue) {
        m_bModalContinue = false;
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
    }
}
