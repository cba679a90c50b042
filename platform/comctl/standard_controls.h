// The standard controls a dialog-like window is built of: buttons (push buttons, check boxes, group boxes),
// single-line edits and drop-down lists, reached by window messages as on Windows. InitCommonControls
// registers them (the button class replaces the window manager's bare one, as a newer common controls
// library does). Their state is kept where a screen can read it from any thread without a message.
//
// Threads: as every window (platform/user/user.h), a control's messages run on the thread that created
// it; ControlStateOf may be called from any thread, and reads a copy under the controls' lock.
#pragma once

#include "platform/user/user.h"

#include <optional>
#include <string>
#include <vector>

#define WC_BUTTONA "Button"
#define WC_EDITA "Edit"
#define WC_COMBOBOXA "ComboBox"

constexpr DWORD BS_PUSHBUTTON = 0x0000;
constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
constexpr DWORD BS_CHECKBOX = 0x0002;
constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
constexpr DWORD BS_GROUPBOX = 0x0007;
constexpr DWORD BS_TYPEMASK = 0x000F;

constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr WPARAM BST_UNCHECKED = 0;
constexpr WPARAM BST_CHECKED = 1;
constexpr WORD BN_CLICKED = 0;

constexpr DWORD ES_LEFT = 0x0000;
constexpr DWORD ES_NUMBER = 0x2000;
constexpr DWORD ES_AUTOHSCROLL = 0x0080;
constexpr WORD EN_CHANGE = 0x0300;

constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr LRESULT CB_ERR = -1;
constexpr WORD CBN_SELCHANGE = 1;

namespace platform {

// What a screen draws of a control beyond its window text and style.
struct ControlState {
    int check = 0;                  // buttons: BST_*
    std::vector<std::string> items; // drop-down lists: the entries
    int selection = -1;             // drop-down lists: the chosen entry, -1 none
};
// The state of a button, edit or drop-down list; none for other windows.
std::optional<ControlState> ControlStateOf(HWND hwnd);

namespace comctl {
void RegisterStandardControls();
} // namespace comctl

} // namespace platform
