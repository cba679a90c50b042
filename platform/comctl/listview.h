// List view control, report mode: columns, items with sub-item texts, item data and state, reached by window
// messages of class WC_LISTVIEWA. InitCommonControls registers the class.
//
// Threads: as every window (platform/user/user.h), the control's messages run on the thread that created
// it; the macros below send them, so any thread may call them (a send from another thread waits for the
// owner). The table of models by window is locked; a screen reads a model from any thread through
// ListViewOf (listview_model.h).
#pragma once

#include "platform/user/user.h"

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEW WC_LISTVIEWA

// Styles: only the report view is drawn; the others are accepted and kept.
constexpr DWORD LVS_ICON = 0x0000;
constexpr DWORD LVS_REPORT = 0x0001;
constexpr DWORD LVS_SMALLICON = 0x0002;
constexpr DWORD LVS_LIST = 0x0003;
// The view is a two-bit number, not a set of flags: LVS_LIST (3) contains the LVS_REPORT bit (1).
// Compare style & LVS_TYPEMASK with LVS_REPORT, since testing that bit alone would also accept a
// list view.
constexpr DWORD LVS_TYPEMASK = 0x0003;
constexpr DWORD LVS_SINGLESEL = 0x0004;
constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
constexpr DWORD LVS_NOSORTHEADER = 0x8000;

constexpr DWORD LVS_EX_GRIDLINES = 0x00000001;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x00000020;

constexpr UINT LVM_FIRST = 0x1000;
constexpr UINT LVM_GETITEMCOUNT = LVM_FIRST + 4;
constexpr UINT LVM_GETITEMA = LVM_FIRST + 5;
constexpr UINT LVM_SETITEMA = LVM_FIRST + 6;
constexpr UINT LVM_INSERTITEMA = LVM_FIRST + 7;
constexpr UINT LVM_DELETEITEM = LVM_FIRST + 8;
constexpr UINT LVM_DELETEALLITEMS = LVM_FIRST + 9;
constexpr UINT LVM_GETNEXTITEM = LVM_FIRST + 12;
constexpr UINT LVM_FINDITEMA = LVM_FIRST + 13;
constexpr UINT LVM_GETCOLUMNA = LVM_FIRST + 25;
constexpr UINT LVM_SETCOLUMNA = LVM_FIRST + 26;
constexpr UINT LVM_INSERTCOLUMNA = LVM_FIRST + 27;
constexpr UINT LVM_DELETECOLUMN = LVM_FIRST + 28;
constexpr UINT LVM_GETCOLUMNWIDTH = LVM_FIRST + 29;
constexpr UINT LVM_SETCOLUMNWIDTH = LVM_FIRST + 30;
constexpr UINT LVM_SETITEMSTATE = LVM_FIRST + 43;
constexpr UINT LVM_GETITEMSTATE = LVM_FIRST + 44;
constexpr UINT LVM_GETITEMTEXTA = LVM_FIRST + 45;
constexpr UINT LVM_SETITEMTEXTA = LVM_FIRST + 46;
constexpr UINT LVM_GETSELECTEDCOUNT = LVM_FIRST + 50;
constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 54;
constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = LVM_FIRST + 55;
#define LVM_GETITEM LVM_GETITEMA
#define LVM_SETITEM LVM_SETITEMA
#define LVM_INSERTITEM LVM_INSERTITEMA
#define LVM_FINDITEM LVM_FINDITEMA
#define LVM_GETCOLUMN LVM_GETCOLUMNA
#define LVM_SETCOLUMN LVM_SETCOLUMNA
#define LVM_INSERTCOLUMN LVM_INSERTCOLUMNA
#define LVM_GETITEMTEXT LVM_GETITEMTEXTA
#define LVM_SETITEMTEXT LVM_SETITEMTEXTA

// Bits for LVITEMA::mask. They tell which fields of the structure count in a call, so a caller can
// set an item's param and leave its text and state alone.
constexpr UINT LVIF_TEXT = 0x0001;
constexpr UINT LVIF_IMAGE = 0x0002;
constexpr UINT LVIF_PARAM = 0x0004;
constexpr UINT LVIF_STATE = 0x0008;

constexpr UINT LVIS_FOCUSED = 0x0001;
constexpr UINT LVIS_SELECTED = 0x0002;

// LVNI_FOCUSED and LVNI_SELECTED have the same values as LVIS_FOCUSED and LVIS_SELECTED, so these
// flags can serve directly as a mask over an item's state. LVNI_ALL is the empty mask, which no
// item can fail.
constexpr UINT LVNI_ALL = 0x0000;
constexpr UINT LVNI_FOCUSED = 0x0001;
constexpr UINT LVNI_SELECTED = 0x0002;

constexpr UINT LVCF_FMT = 0x0001;
constexpr UINT LVCF_WIDTH = 0x0002;
constexpr UINT LVCF_TEXT = 0x0004;
constexpr UINT LVCF_SUBITEM = 0x0008;

constexpr int LVCFMT_LEFT = 0x0000;
constexpr int LVCFMT_RIGHT = 0x0001;
constexpr int LVCFMT_CENTER = 0x0002;

constexpr UINT LVFI_PARAM = 0x0001;
constexpr UINT LVFI_STRING = 0x0002;
constexpr UINT LVFI_PARTIAL = 0x0008;
constexpr UINT LVFI_WRAP = 0x0020;

// One structure serves both directions. When text is set, pszText is the caller's string; when
// text is read, it is the caller's buffer and cchTextMax its size. Of state, only the bits also
// set in stateMask count.
struct LVITEMA {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
    int iIndent;
};
using LPLVITEMA = LVITEMA*;
using LVITEM = LVITEMA;
using LV_ITEM = LVITEMA;

// iSubItem ties a column to one text of every item. It is separate from the column's position, so
// inserting or deleting a column does not renumber the texts.
struct LVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
    int iImage;
    int iOrder;
};
using LPLVCOLUMNA = LVCOLUMNA*;
using LVCOLUMN = LVCOLUMNA;
using LV_COLUMN = LVCOLUMNA;

struct LVFINDINFOA {
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
};
using LVFINDINFO = LVFINDINFOA;

// Notifications to the parent (WM_NOTIFY, lParam the NMLISTVIEW).
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
// Notification codes are negative numbers held in a UINT, so they wrap: -100 becomes 0xFFFFFF9C
// and LVN_COLUMNCLICK, -108, becomes 0xFFFFFF94. Compare them as UINT.
constexpr UINT LVN_FIRST = static_cast<UINT>(-100);
constexpr UINT LVN_COLUMNCLICK = LVN_FIRST - 8;
// hdr has to stay the first member: a parent reads the lParam as an NMHDR, checks the code, and
// only then casts the same address to NMLISTVIEW.
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};

// The message wrappers of the Windows header, as functions.
inline int ListView_GetItemCount(HWND hwnd) {
    return static_cast<int>(SendMessageA(hwnd, LVM_GETITEMCOUNT, 0, 0));
}
// The item is named by item->iItem and item->iSubItem, not by the WPARAM, which stays 0; fill
// these in before the call.
inline BOOL ListView_GetItem(HWND hwnd, LVITEMA* item) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_SetItem(HWND hwnd, const LVITEMA* item) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}
// The const of the structure is lost in the LPARAM, which carries a bare address. The compiler
// therefore cannot hold the message's handler to it.
inline int ListView_InsertItem(HWND hwnd, const LVITEMA* item) {
    return static_cast<int>(SendMessageA(hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
}
inline BOOL ListView_DeleteItem(HWND hwnd, int index) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_DELETEITEM, static_cast<WPARAM>(index), 0));
}
inline BOOL ListView_DeleteAllItems(HWND hwnd) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_DELETEALLITEMS, 0, 0));
}
// The search begins after start, so -1 asks for the first match and passing back each result walks
// through them all. The flags travel in the low word, so only their low 16 bits arrive.
inline int ListView_GetNextItem(HWND hwnd, int start, UINT flags) {
    return static_cast<int>(
        SendMessageA(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
}
inline int ListView_FindItem(HWND hwnd, int start, const LVFINDINFOA* find) {
    return static_cast<int>(
        SendMessageA(hwnd, LVM_FINDITEMA, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(find)));
}
inline BOOL ListView_GetColumn(HWND hwnd, int index, LVCOLUMNA* column) {
    return static_cast<BOOL>(
        SendMessageA(hwnd, LVM_GETCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(column)));
}
inline BOOL ListView_SetColumn(HWND hwnd, int index, const LVCOLUMNA* column) {
    return static_cast<BOOL>(
        SendMessageA(hwnd, LVM_SETCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(column)));
}
inline int ListView_InsertColumn(HWND hwnd, int index, const LVCOLUMNA* column) {
    return static_cast<int>(
        SendMessageA(hwnd, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(column)));
}
inline BOOL ListView_DeleteColumn(HWND hwnd, int index) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_DELETECOLUMN, static_cast<WPARAM>(index), 0));
}
inline int ListView_GetColumnWidth(HWND hwnd, int index) {
    return static_cast<int>(SendMessageA(hwnd, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(index), 0));
}
// The width is cut to 16 bits on its way: 70000 arrives as 4464, and -1 as 0xFFFF, which reads as
// -1 again only when taken as a signed 16-bit value.
inline BOOL ListView_SetColumnWidth(HWND hwnd, int index, int width) {
    return static_cast<BOOL>(SendMessageA(hwnd, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(index),
                                          MAKELPARAM(static_cast<WORD>(width), 0)));
}
// Only state and stateMask are filled in, because the index goes in the WPARAM; an index of -1
// addresses every item. The local structure may be passed by address since the send returns only
// after the message is handled.
inline void ListView_SetItemState(HWND hwnd, int index, UINT state, UINT mask) {
    LVITEMA item{};
    item.state = state;
    item.stateMask = mask;
    SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}
inline UINT ListView_GetItemState(HWND hwnd, int index, UINT mask) {
    return static_cast<UINT>(SendMessageA(hwnd, LVM_GETITEMSTATE, static_cast<WPARAM>(index), mask));
}
// The result of the send is dropped, so a caller cannot tell a missing item from an empty text
// here. Send LVM_GETITEMTEXTA directly where the copied length matters.
inline void ListView_GetItemText(HWND hwnd, int index, int subItem, LPSTR text, int max) {
    LVITEMA item{};
    item.iSubItem = subItem;
    item.pszText = text;
    item.cchTextMax = max;
    SendMessageA(hwnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}
// The cast is needed because LVITEMA has a single non-const pszText for both reading and writing;
// here it is meant as input.
inline void ListView_SetItemText(HWND hwnd, int index, int subItem, LPCSTR text) {
    LVITEMA item{};
    item.iSubItem = subItem;
    item.pszText = const_cast<LPSTR>(text);
    SendMessageA(hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}
inline UINT ListView_GetSelectedCount(HWND hwnd) {
    return static_cast<UINT>(SendMessageA(hwnd, LVM_GETSELECTEDCOUNT, 0, 0));
}
// The WPARAM is the mask of bits to change, and 0 stands for all of them. The call thus replaces
// the whole extended style: bits left out of style are cleared. It returns the previous style.
inline DWORD ListView_SetExtendedListViewStyle(HWND hwnd, DWORD style) {
    return static_cast<DWORD>(
        SendMessageA(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style)));
}
inline DWORD ListView_GetExtendedListViewStyle(HWND hwnd) {
    return static_cast<DWORD>(SendMessageA(hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
}
