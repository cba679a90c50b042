// The ids that the resources, the main dialog and the tests share, each written here only: resources, menu
// commands, the page's elements, and the main dialog's caption.
#pragma once

#include "platform/kernel/win_types.h"

namespace ids {

// Resources
constexpr UINT IDD_MAIN = 103;
constexpr UINT IDR_HTML_MAIN = 104;
constexpr UINT IDR_MAINFRAME = 128;
constexpr UINT IDR_TRAY_MENU = 129;

// Commands: the tray menu's items, and the options the dialog also takes as commands
constexpr UINT ID_AUTORESUME = 32785;
constexpr UINT ID_EXIT = 32786;
constexpr UINT ID_RUNATLOGIN = 32791;
constexpr UINT ID_RUNCLIENT = 32792;
constexpr UINT ID_OPEN = 32796;
constexpr UINT ID_RUN_RAVELINK = 32797;

// The main dialog's caption, trailing blank included
constexpr char kMainCaption[] = "Ravelink Acceleration Patch ";

// Elements of the page (their id attributes)
namespace page {
constexpr char kSpeedUp[] = "ButtonSpeedUp";
constexpr char kStopTransfer[] = "ButtonStopTransfer";
constexpr char kStartApp[] = "ButtonStartApp";
constexpr char kMinimizeToTray[] = "ButtonMinimizeToTray";
constexpr char kClose[] = "ButtonClose";
constexpr char kAutoResume[] = "ID_DNLDOPTIONS_AUTORESUME";
constexpr char kRunClient[] = "ID_AUTORUN_APP";
constexpr char kRunAtLogin[] = "ID_RUNATSTART";
constexpr char kInterval[] = "IDC_EDIT2";
} // namespace page

} // namespace ids
