// Minimizing a window into the notification area and restoring it, with the system's caption animation. A
// minimized window is parked under an invisible owner window, so it shows neither on screen nor on the
// taskbar.
#pragma once

#include "platform/framework/afxwin.h"

void MinimizeToTray(CWnd* pWnd, BOOL bForceAnimation);
void RestoreFromTray(CWnd* pWnd, BOOL bForceAnimation);

// Where the animation aims: the notification area without its clock, else a guess from the taskbar's
// position, else the work area's lower right corner.
void GetNotificationAreaRect(RECT* pRect);
BOOL NotifyAreaChildProc(HWND hWnd, LPARAM lParam);
BOOL HideTaskbarButton(CWnd* pWnd);
BOOL IsMinimizeAnimationOn();

// The process's hidden owner window (no window until the first minimize).
CWnd& HiddenOwnerWindow();
