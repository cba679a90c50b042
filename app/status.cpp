// Connection status: the dial-up binding and the status texts refreshed on every timer tick.
#include "app/WebDlg.h"

BOOL CWebDlg::BindDialUp() {
    return FALSE;
}
void CWebDlg::ReleaseDialUp() {}
void CWebDlg::RefreshStatus() {}
