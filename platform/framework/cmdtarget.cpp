/*
 * Keeps a registry of run-time classes by name and routes commands through message maps. OnCmdMsg
 * walks from the most derived map towards the base and calls the first entry that matches.
 * CCmdUI::DoUpdate sends its state query along the same route, then falls back on
 * HasCommandHandler when no handler has enabled or disabled the item.
 */
#include "platform/framework/cmdtarget.h"

#include "platform/framework/menu.h"
#include "platform/framework/wnd.h"

#include <cstring>
#include <map>
#include <mutex>

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

namespace {
std::mutex g_classLock;
std::map<std::string, const CRuntimeClass*>& Classes() {
    // Built on first use, because registrations may run during static initialisation before this
    // file's own objects are ready. It is never deleted, so lookups during shutdown still work.
    static auto* classes = new std::map<std::string, const CRuntimeClass*>();
    return *classes;
}
} // namespace

const CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const {
    return &classCObject;
}

AFX_CLASSINIT::AFX_CLASSINIT(const CRuntimeClass* cls) {
    std::lock_guard<std::mutex> hold(g_classLock);
    // A later class with the same name replaces the earlier one.
    Classes()[cls->m_lpszClassName] = cls;
}

const CRuntimeClass* CRuntimeClass::FromName(const char* className) {
    std::lock_guard<std::mutex> hold(g_classLock);
    auto it = Classes().find(className ? className : "");
    return it == Classes().end() ? nullptr : it->second;
}

// A class counts as derived from itself. Descriptors are compared by address, not by name.
bool CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == base)
            return true;
    return false;
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The root map holds only the terminator: its null pfn ends the entry loop, and the null base
    // getter ends the walk over the maps.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e) {
            if (e->nMessage != WM_COMMAND || e->nCode != nCode || nID < e->nID || nID > e->nLastID)
                continue;
            if (nCode == CN_UPDATE_COMMAND_UI) {
                // Cleared before the call, so the query counts as handled unless the handler sets
                // the flag again. Even then the search ends here, and base maps are not tried.
                pCmdUI->m_bContinueRouting = FALSE;
                e->pfn(this, AFX_MSGCALL{WM_COMMAND, nID, 0, pCmdUI});
                return !pCmdUI->m_bContinueRouting;
            }
            e->pfn(this, AFX_MSGCALL{WM_COMMAND, nID, 0, pCmdUI});
            return TRUE;
        }
    }
    return FALSE;
}

bool CCmdTarget::HasCommandHandler(UINT nID) const {
    for (const AFX_MSGMAP* map = GetMessageMap(); map;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn; ++e)
            if (e->nMessage == WM_COMMAND && e->nCode == CN_COMMAND && nID >= e->nID && nID <= e->nLastID)
                return true;
    return false;
}

void CCmdUI::Enable(BOOL bOn) {
    if (m_pMenu) {
        if (m_pSubMenu)
            return; // a submenu's own popup item is not enabled or disabled this way
        m_pMenu->EnableMenuItem(m_nIndex, MF_BYPOSITION | (bOn ? MF_ENABLED : (MF_DISABLED | MF_GRAYED)));
    } else if (m_pOther) {
        ::EnableWindow(m_pOther->GetSafeHwnd(), bOn);
    }
    // Tells DoUpdate that the state was decided, so its fallback leaves the item alone.
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int nCheck) {
    if (m_pMenu && !m_pSubMenu)
        m_pMenu->CheckMenuItem(m_nIndex, MF_BYPOSITION | (nCheck ? MF_CHECKED : MF_UNCHECKED));
}

// Deliberately empty (see the declaration): an item's text is never changed on update.
void CCmdUI::SetText(LPCSTR) {}

BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
    if (m_nID == 0 || LOWORD(m_nID) == 0xFFFF)
        return TRUE; // separators and submenus are not updated
    // Reset before routing, since a value left from an earlier update would suppress the fallback.
    m_bEnableChanged = FALSE;
    BOOL handled = pTarget->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this);
    // A handler that only sets a check mark leaves the flag clear, so the item is still enabled or
    // greyed by whether a command handler exists for its id.
    if (bDisableIfNoHndler && !m_bEnableChanged)
        Enable(pTarget->HasCommandHandler(m_nID) ? TRUE : FALSE);
    return handled;
}
