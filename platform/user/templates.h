// Structured dialog and menu templates, as the resource table carries them.
#pragma once

#include "platform/kernel/win_types.h"

#include <vector>

namespace platform {

struct DialogTemplate {
    int x, y, cx, cy; // dialog units
    const char* caption;
    DWORD style;
    DWORD exStyle;
    const char* fontName;
    int pointSize;
};

struct MenuTemplateItem {
    const char* text;                       // nullptr for a separator
    UINT id;                                // 0 for separators and popups
    UINT flags;                             // MF_* of the item
    std::vector<MenuTemplateItem> children; // non-empty for a popup
};

struct MenuTemplate {
    std::vector<MenuTemplateItem> items;
};

// Dialog base units of the template font ("MS Sans Serif" 8 pt: 6 x 13 pixels).
constexpr int kDialogBaseUnitX = 6;
constexpr int kDialogBaseUnitY = 13;
inline int DialogUnitsToPixelsX(int du) {
    return du * kDialogBaseUnitX / 4;
}
inline int DialogUnitsToPixelsY(int du) {
    return du * kDialogBaseUnitY / 8;
}

} // namespace platform
