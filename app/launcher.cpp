// Starting the download client and hanging up the dial-up line.
#include "app/WebDlg.h"

void CWebDlg::LaunchClient() {}
void CWebDlg::HangUpLine() {}
