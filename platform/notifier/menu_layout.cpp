// The program's popup menu as the desktop shows it: labels with the desktop's mnemonics, and the entries of
// the layout in dbusmenu's numbering.
#include "platform/display/text.h"
#include "platform/notifier/notifier_impl.h"

namespace platform::notifier {

using display::AnsiToUtf8;

// "&Open" is "_Open" to the desktop; "&&" is a plain "&", a plain "_" is doubled; an accelerator after a tab
// is the program's own business.
std::string MenuLabel(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\t')
            break;
        if (c == '&' && i + 1 < text.size()) {
            out += text[i + 1] == '&' ? '&' : '_';
            if (text[i + 1] == '&')
                ++i;
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return AnsiToUtf8(out);
}

void AddEntries(const std::vector<PopupMenuItem>& items, int parent, MenuLayout* layout) {
    for (const auto& item : items) {
        MenuEntry e;
        e.parent = parent;
        e.separator = item.separator;
        e.command = item.separator || !item.children.empty() ? 0 : item.id;
        e.label = item.separator ? "" : MenuLabel(item.text);
        e.enabled = !item.grayed;
        e.checked = item.checked;
        e.isDefault = item.isDefault;
        layout->entries.push_back(e);
        int id = static_cast<int>(layout->entries.size());
        (parent == 0 ? layout->top : layout->entries[parent - 1].children).push_back(id);
        AddEntries(item.children, id, layout);
    }
}

bool Offers(const std::vector<PopupMenuItem>& items, UINT command) {
    for (const auto& item : items) {
        if (!item.separator && !item.grayed && item.children.empty() && item.id == command)
            return true;
        if (Offers(item.children, command))
            return true;
    }
    return false;
}

} // namespace platform::notifier
