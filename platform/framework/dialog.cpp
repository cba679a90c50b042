/*
 * Runs a window built from a dialog template as a modal dialog. DoModal disables the owner,
 * creates the window hidden, sends WM_INITDIALOG, which WindowProc hands to OnInitDialog, and then
 * pumps messages in the loop inherited from CWnd until EndDialog stores a result and stops it.
 * UpdateData carries values between members and controls through DoDataExchange, with FALSE at
 * start-up and TRUE on OK.
 */
#include "platform/framework/dialog.h"

#include "platform/framework/winapp.h"
#include "platform/kernel/resources.h"
#include "platform/user/templates.h"
#include "platform/user/window_manager.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

BOOL CDialog::CreateFromTemplate(HWND owner) {
    const platform::Resource* r =
        platform::FindResource(platform::ResourceType::Dialog, static_cast<int>(m_nIDTemplate));
    if (!r) {
        SetLastError(1814); // ERROR_RESOURCE_NAME_NOT_FOUND
        return FALSE;
    }
    auto* t = static_cast<const platform::DialogTemplate*>(r->data);
    DWORD exStyle = t->exStyle;
    if (t->style & DS_MODALFRAME)
        exStyle |= WS_EX_DLGMODALFRAME;
    DWORD style = t->style & ~WS_VISIBLE; // shown once initialised
    // The template gives the client size, so the rectangle is grown by the frame and caption: a
    // 200 by 100 client may become {-3, -23, 203, 103}, hence a window of 206 by 126.
    RECT rc{0, 0, platform::DialogUnitsToPixelsX(t->cx), platform::DialogUnitsToPixelsY(t->cy)};
    ::AdjustWindowRectEx(&rc, style, FALSE, exStyle);
    int x = platform::DialogUnitsToPixelsX(t->x), y = platform::DialogUnitsToPixelsY(t->y);
    return CreateEx(exStyle, "#32770", t->caption, style, x, y, rc.right - rc.left, rc.bottom - rc.top, owner,
                    0);
}

INT_PTR CDialog::DoModal() {
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : 0;
    // An owner that an outer modal dialog has already disabled must stay disabled afterwards, so
    // it is enabled again only if this call disabled it.
    bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);
    if (!CreateFromTemplate(owner)) {
        if (ownerWasEnabled)
            ::EnableWindow(owner, TRUE);
        return -1;
    }
    m_nModalResult = -1;
    ::SendMessageA(m_hWnd, WM_INITDIALOG, 0, 0);
    INT_PTR ended = 0;
    // OnInitDialog may already have called EndDialog or destroyed the window; the dialog is then
    // not shown and no loop is entered.
    if (::IsWindow(m_hWnd) && !platform::IsDialogEnded(m_hWnd, &ended)) {
        ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
        RunModalLoop();
    }
    // Enabled before the dialog is hidden, since a disabled owner could not take the activation
    // back.
    if (ownerWasEnabled)
        ::EnableWindow(owner, TRUE);
    if (m_hWnd) {
        ::SetWindowPos(m_hWnd, 0, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
        DestroyWindow();
    }
    return m_nModalResult;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        return OnInitDialog();
    return CWnd::WindowProc(message, wParam, lParam);
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd) {
        ::EndDialog(m_hWnd, nResult);
        EndModalLoop(nResult);
    }
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // TRUE means the dialog manager used the key, such as Tab or Enter, so it is not dispatched
    // again.
    if (pMsg->message >= WM_KEYDOWN && pMsg->message <= 0x0108 && m_hWnd)
        return ::IsDialogMessageA(m_hWnd, pMsg);
    return FALSE;
}

BOOL CDialog::OnCmdMsg(UINT nID, int nCode, CCmdUI* pCmdUI) {
    if (CWnd::OnCmdMsg(nID, nCode, pCmdUI))
        return TRUE;
    // The last chance goes to the application object, as for every dialog of the framework.
    if ((nCode != CN_COMMAND && nCode != CN_UPDATE_COMMAND_UI) || nID >= 0xF000)
        return FALSE;
    if (CWinApp* app = AfxGetApp())
        return app->OnCmdMsg(nID, nCode, pCmdUI);
    return FALSE;
}
