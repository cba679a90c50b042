// Minimizing a window into the notification area and restoring it.
#pragma once

#include "platform/framework/afxwin.h"

void MinimizeToTray(CWnd* pWnd, BOOL bForceAnimation);
void RestoreFromTray(CWnd* pWnd, BOOL bForceAnimation);
