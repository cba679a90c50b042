// Buttons, edits and drop-down lists: their window procedures and the state a screen reads.
#include "platform/comctl/standard_controls.h"

#include "platform/user/screen.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform {
namespace {

// One map serves all three control classes. The mutex is not recursive, so code that holds it must
// not call Read, Update or ControlStateOf; the procedures below leave Update before they redraw,
// set window text or notify the parent.
struct Registry {
    std::mutex lock;
    std::unordered_map<HWND, ControlState> controls;
};

Registry& Controls() {
    static auto* registry = new Registry(); // screens may still ask while global objects go away at exit
    return *registry;
}

// Changes the control's state under the registry's lock; false when the window is not a control.
template <class Change> bool Update(HWND hwnd, Change change) {
    auto& r = Controls();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.controls.find(hwnd);
    if (it == r.controls.end())
        return false;
    // The callback runs under the lock, so it should only touch the state and copy out what its
    // caller needs afterwards.
    change(it->second);
    return true;
}

// Copies the whole state, entries included. A window without state reads as the defaults:
// unchecked, no entries, selection -1.
ControlState Read(HWND hwnd) {
    return ControlStateOf(hwnd).value_or(ControlState{});
}

// Called with the registry's lock released, so a screen that responds by calling ControlStateOf
// can take it.
void Redraw() {
    GetScreen()->WindowsChanged();
}

// Packs the control's id into the low word and the code into the high word: id 5 with EN_CHANGE
// (0x0300) gives 0x03000005. SendMessageA returns only after the parent has handled it, so state
// the parent may ask for must be stored first.
void NotifyParent(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent)
        SendMessageA(parent, WM_COMMAND,
                     MAKEWPARAM(static_cast<WORD>(GetWindowLongPtrA(hwnd, GWLP_ID)), code),
                     static_cast<LPARAM>(hwnd));
}

// Creation and destruction, common to the three classes; true when the message was one of them.
bool Lifetime(HWND hwnd, UINT msg) {
    // Each procedure calls this first and ignores the result, so creation and destruction messages
    // still go on to DefWindowProcA.
    auto& r = Controls();
    if (msg == WM_NCCREATE) {
        std::lock_guard<std::mutex> hold(r.lock);
        r.controls[hwnd] = ControlState{}; // a handle can come back after the window manager was reset
        return true;
    }
    if (msg == WM_NCDESTROY) {
        std::lock_guard<std::mutex> hold(r.lock);
        r.controls.erase(hwnd);
        return true;
    }
    return false;
}

LRESULT ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Lifetime(hwnd, msg);
    switch (msg) {
    case BM_GETCHECK:
        return Read(hwnd).check;
    case BM_SETCHECK: {
        // Any value other than BST_CHECKED is stored as unchecked.
        int check = wParam == BST_CHECKED ? 1 : 0;
        bool changed = false;
        Update(hwnd, [&](ControlState& s) {
            changed = s.check != check;
            s.check = check;
        });
        if (changed)
            Redraw();
        return 0;
    }
    case BM_CLICK: {
        if (!IsWindowEnabled(hwnd))
            return 0;
        // The button type is a number in the low four bits, not a set of flags, so it is masked
        // and compared whole: BS_AUTOCHECKBOX is 3, which also contains the bit of BS_CHECKBOX
        // (2).
        DWORD type = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)) & BS_TYPEMASK;
        if (type == BS_GROUPBOX)
            return 0;
        // The check is flipped before the parent hears of the click, so a BM_GETCHECK from its
        // handler gets the new value. A BS_CHECKBOX is not flipped here; its parent gets the click
        // and sets the check itself.
        if (type == BS_AUTOCHECKBOX)
            ButtonProc(hwnd, BM_SETCHECK, Read(hwnd).check ? BST_UNCHECKED : BST_CHECKED, 0);
        NotifyParent(hwnd, BN_CLICKED);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

LRESULT EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Lifetime(hwnd, msg);
    if (msg == WM_SETTEXT) {
        char before[1024] = "";
        // The old text has to be read before DefWindowProcA replaces it. Setting an equal short
        // text sends no EN_CHANGE, so a parent that writes the same text back from its handler
        // does not start a loop.
        GetWindowTextA(hwnd, before, sizeof before);
        LRESULT done = DefWindowProcA(hwnd, msg, wParam, lParam);
        const char* after = lParam ? reinterpret_cast<const char*>(lParam) : "";
        if (done && std::strcmp(before, after) != 0)
            NotifyParent(hwnd, EN_CHANGE);
        return done;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT ComboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Lifetime(hwnd, msg);
    // A caller's -1 arrives as a huge unsigned value; the signed casts turn it back into -1, which
    // the range checks below reject.
    const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
    switch (msg) {
    case CB_ADDSTRING: {
        if (!lParam)
            return CB_ERR;
        // Stays CB_ERR if the window has no state. Otherwise it is the new entry's position, 0 for
        // the first, as entries are only appended.
        LRESULT at = CB_ERR;
        Update(hwnd, [&](ControlState& s) {
            s.items.emplace_back(reinterpret_cast<const char*>(lParam));
            at = static_cast<LRESULT>(s.items.size() - 1);
        });
        Redraw();
        return at;
    }
    case CB_RESETCONTENT:
        Update(hwnd, [](ControlState& s) {
            s.items.clear();
            s.selection = -1;
        });
        SetWindowTextA(hwnd, "");
        return 0;
    case CB_GETCOUNT:
        return static_cast<LRESULT>(Read(hwnd).items.size());
    case CB_GETCURSEL:
        return Read(hwnd).selection;
    case CB_SETCURSEL: {
        std::string text;
        bool ok = false;
        Update(hwnd, [&](ControlState& s) {
            ok = index >= 0 && index < static_cast<int>(s.items.size());
            // An index out of range, -1 included, clears the selection and the window text, and
            // the message then returns CB_ERR. The parent gets no CBN_SELCHANGE from here.
            s.selection = ok ? index : -1;
            if (ok)
                text = s.items[static_cast<std::size_t>(index)];
        });
        SetWindowTextA(hwnd, text.c_str());
        return ok ? index : CB_ERR;
    }
    case CB_GETLBTEXTLEN:
    case CB_GETLBTEXT: {
        // Works on a copy, so the entry stays valid without the lock.
        ControlState s = Read(hwnd);
        if (index < 0 || index >= static_cast<int>(s.items.size()))
            return CB_ERR;
        const std::string& item = s.items[static_cast<std::size_t>(index)];
        if (msg == CB_GETLBTEXT && lParam) // the caller's buffer holds the whole entry, as on Windows
            std::memcpy(reinterpret_cast<char*>(lParam), item.c_str(), item.size() + 1);
        // The length leaves out the terminator, while the copy includes it: for "abc" the result
        // is 3 and four bytes are written.
        return static_cast<LRESULT>(item.size());
    }
    default:
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

void Register(const char* name, WNDPROC proc) {
    // Registering a class again fails and sets the last error; restoring the old value keeps that
    // expected failure from the caller.
    DWORD error = GetLastError();
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc); // fails when registered already; replaces the window manager's bare button
    SetLastError(error);
}

} // namespace

std::optional<ControlState> ControlStateOf(HWND hwnd) {
    auto& r = Controls();
    std::lock_guard<std::mutex> hold(r.lock);
    auto it = r.controls.find(hwnd);
    if (it == r.controls.end())
        return std::nullopt;
    return it->second;
}

namespace comctl {
void RegisterStandardControls() {
    Register(WC_BUTTONA, &ButtonProc);
    Register(WC_EDITA, &EditProc);
    Register(WC_COMBOBOXA, &ComboProc);
}
} // namespace comctl

} // namespace platform
