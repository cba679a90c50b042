#include "app/application.h"

#include "app/main_dialog.h"

BEGIN_MESSAGE_MAP(CQuillonApp, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CQuillonApp::CQuillonApp() = default;

BOOL CQuillonApp::InitInstance() {
    InitCommonControls();
    CWinApp::InitInstance();
    AfxEnableControlContainer();
    SetRegistryKey("Local AppWizard-Generated Applications");

    CWebDlg* dlg = new CWebDlg();
    m_pMainWnd = dlg;
    dlg->DoModal();
    SetMainDialog(0);
    m_pMainWnd = nullptr;
    delete dlg;
    return FALSE; // the dialog has ended: no message loop of the application's own
}
