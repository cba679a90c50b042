// The buttons a message box of each type shows, in order, and the one its default-button bits choose. The
// window manager and every screen ask here, so a box never offers one set and accepts another.
#pragma once

#include "platform/user/user.h"

#include <algorithm>
#include <span>

namespace platform {

inline std::span<const int> MessageBoxButtons(UINT type) {
    static constexpr int kOk[] = {IDOK};
    static constexpr int kOkCancel[] = {IDOK, IDCANCEL};
    static constexpr int kAbortRetryIgnore[] = {IDABORT, IDRETRY, IDIGNORE};
    static constexpr int kYesNoCancel[] = {IDYES, IDNO, IDCANCEL};
    static constexpr int kYesNo[] = {IDYES, IDNO};
    static constexpr int kRetryCancel[] = {IDRETRY, IDCANCEL};
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return kOkCancel;
    case MB_ABORTRETRYIGNORE:
        return kAbortRetryIgnore;
    case MB_YESNOCANCEL:
        return kYesNoCancel;
    case MB_YESNO:
        return kYesNo;
    case MB_RETRYCANCEL:
        return kRetryCancel;
    default:
        return kOk; // unknown types show OK, as MB_OK does
    }
}

// MB_DEFBUTTON2 and 3 pick the second and third button; a box without that button defaults to its first.
inline int MessageBoxDefaultButton(UINT type) {
    auto buttons = MessageBoxButtons(type);
    std::size_t index = (type & MB_DEFMASK) >> 8;
    return buttons[index < buttons.size() ? index : 0];
}

// The answer of a box that ends without the person: at the end of the program or of its thread's loop. The
// one that backs out (Cancel, else No, else Abort), or OK where that is all the box offers.
inline int MessageBoxEndAnswer(UINT type) {
    auto buttons = MessageBoxButtons(type);
    for (int backOut : {IDCANCEL, IDNO, IDABORT})
        if (std::find(buttons.begin(), buttons.end(), backOut) != buttons.end())
            return backOut;
    return IDOK;
}

} // namespace platform
