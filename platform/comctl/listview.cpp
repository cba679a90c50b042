// The list view's window procedure: LVM_* messages read and change the window's ListViewModel.
#include "platform/comctl/listview.h"
#include "platform/comctl/comctl_internal.h"
#include "platform/comctl/listview_model.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace platform {
namespace {

struct Models {
    std::mutex lock;
    std::unordered_map<HWND, std::shared_ptr<ListViewModel>> byWindow;
    std::atomic<std::uint64_t> generation{0}; // bumped under the lock whenever byWindow changes
};

Models& AllModels() {
    static auto* models = new Models(); // screens may still ask while global objects go away at exit
    return *models;
}

const LPSTR kTextCallback = reinterpret_cast<LPSTR>(static_cast<std::intptr_t>(-1));

bool TextOf(const LVITEMA& item, std::string_view* text) {
    if (item.pszText == kTextCallback)
        return false; // texts asked back from the parent are not kept here
    *text = item.pszText ? std::string_view{item.pszText} : std::string_view{};
    return true;
}

int CopyOut(const std::string& text, char* buffer, int max) {
    if (!buffer || max <= 0)
        return 0;
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(max - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Each group of LVM_* messages has a function of its own; it answers nothing for another group's message.
using Answer = std::optional<LRESULT>;

int IndexOf(WPARAM wParam) {
    return static_cast<int>(static_cast<INT_PTR>(wParam));
}

// Rows as a whole: count, insert, set and get with the LVITEMA mask, delete.
Answer ItemMessage(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case LVM_GETITEMCOUNT:
        return model.Count();
    case LVM_INSERTITEMA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        std::string_view text;
        if (!item || item->iSubItem != 0 || ((item->mask & LVIF_TEXT) && !TextOf(*item, &text)))
            return -1;
        return model.Insert(item->iItem, std::string(text), (item->mask & LVIF_PARAM) ? item->lParam : 0,
                            (item->mask & LVIF_STATE) ? (item->state & item->stateMask) : 0);
    }
    case LVM_SETITEMA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        if (!item || item->iItem < 0 || item->iItem >= model.Count())
            return FALSE;
        std::string_view text;
        bool ok = true;
        if (item->mask & LVIF_TEXT)
            ok = TextOf(*item, &text) && model.SetText(item->iItem, item->iSubItem, text);
        if (ok && (item->mask & LVIF_PARAM) && item->iSubItem == 0)
            ok = model.SetParam(item->iItem, item->lParam);
        if (ok && (item->mask & LVIF_STATE) && item->iSubItem == 0)
            ok = model.SetState(item->iItem, item->state, item->stateMask);
        return ok;
    }
    case LVM_GETITEMA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        if (!item || item->iItem < 0 || item->iItem >= model.Count())
            return FALSE;
        if (item->mask & LVIF_TEXT)
            model.CopyText(item->iItem, item->iSubItem, item->pszText, item->cchTextMax);
        if ((item->mask & LVIF_PARAM) && !model.GetParam(item->iItem, &item->lParam))
            return FALSE;
        if (item->mask & LVIF_STATE)
            item->state = model.State(item->iItem) & item->stateMask;
        return TRUE;
    }
    case LVM_DELETEITEM:
        return model.Delete(IndexOf(wParam));
    case LVM_DELETEALLITEMS:
        model.Clear();
        return TRUE;
    default:
        return std::nullopt;
    }
}

// One part of a row: its state bits or the text of one of its cells.
Answer ItemPartMessage(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int index = IndexOf(wParam);
    switch (msg) {
    case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        return item && model.SetState(index, item->state, item->stateMask);
    }
    case LVM_GETITEMSTATE:
        return model.State(index) & static_cast<UINT>(lParam);
    case LVM_GETSELECTEDCOUNT:
        return model.CountWithState(LVIS_SELECTED);
    case LVM_GETITEMTEXTA: {
        auto* item = reinterpret_cast<LVITEMA*>(lParam);
        return item ? model.CopyText(index, item->iSubItem, item->pszText, item->cchTextMax) : 0;
    }
    case LVM_SETITEMTEXTA: {
        auto* item = reinterpret_cast<const LVITEMA*>(lParam);
        std::string_view text;
        return item && TextOf(*item, &text) && model.SetText(index, item->iSubItem, text);
    }
    default:
        return std::nullopt;
    }
}

// Finding a row after a given one: the next with a state, by its parameter or by its text.
Answer SearchMessage(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int index = IndexOf(wParam);
    switch (msg) {
    case LVM_GETNEXTITEM: {
        UINT flags = LOWORD(static_cast<std::uintptr_t>(lParam));
        UINT mask = flags & (LVNI_SELECTED | LVNI_FOCUSED);
        if (mask)
            return model.NextWithState(index, mask);
        int next = std::max(index + 1, 0);
        return next < model.Count() ? next : -1;
    }
    case LVM_FINDITEMA: {
        auto* find = reinterpret_cast<const LVFINDINFOA*>(lParam);
        if (!find)
            return -1;
        bool wrap = (find->flags & LVFI_WRAP) != 0;
        if (find->flags & LVFI_PARAM)
            return model.FindParam(index, find->lParam, wrap);
        if ((find->flags & (LVFI_STRING | LVFI_PARTIAL)) && find->psz)
            return model.FindText(index, find->psz, (find->flags & LVFI_PARTIAL) != 0, wrap);
        return -1;
    }
    default:
        return std::nullopt;
    }
}

// The text, width and format an LVCOLUMNA's mask names, written over c.
void TakeColumnFields(const LVCOLUMNA& column, ListViewColumn* c) {
    if ((column.mask & LVCF_TEXT) && column.pszText && column.pszText != kTextCallback)
        c->text = column.pszText;
    if (column.mask & LVCF_WIDTH)
        c->width = column.cx;
    if (column.mask & LVCF_FMT)
        c->format = column.fmt;
}

// Columns: insert, get, set, delete, and their widths.
Answer ColumnMessage(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    const int index = IndexOf(wParam);
    switch (msg) {
    case LVM_INSERTCOLUMNA: {
        auto* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
        if (!column || index < 0)
            return -1;
        ListViewColumn c;
        TakeColumnFields(*column, &c);
        c.subItem = (column->mask & LVCF_SUBITEM) ? column->iSubItem : std::min(index, model.ColumnCount());
        return model.InsertColumn(index, std::move(c));
    }
    case LVM_GETCOLUMNA: {
        auto* column = reinterpret_cast<LVCOLUMNA*>(lParam);
        ListViewColumn c;
        if (!column || !model.GetColumn(index, &c))
            return FALSE;
        if (column->mask & LVCF_TEXT)
            CopyOut(c.text, column->pszText, column->cchTextMax);
        if (column->mask & LVCF_WIDTH)
            column->cx = c.width;
        if (column->mask & LVCF_FMT)
            column->fmt = c.format;
        if (column->mask & LVCF_SUBITEM)
            column->iSubItem = c.subItem;
        return TRUE;
    }
    case LVM_SETCOLUMNA: {
        auto* column = reinterpret_cast<const LVCOLUMNA*>(lParam);
        ListViewColumn c;
        if (!column || !model.GetColumn(index, &c))
            return FALSE;
        TakeColumnFields(*column, &c);
        if (column->mask & LVCF_SUBITEM)
            c.subItem = column->iSubItem;
        return model.SetColumn(index, c);
    }
    case LVM_DELETECOLUMN:
        return model.DeleteColumn(index);
    case LVM_GETCOLUMNWIDTH: {
        ListViewColumn c;
        return model.GetColumn(index, &c) ? c.width : 0;
    }
    case LVM_SETCOLUMNWIDTH: {
        ListViewColumn c;
        if (!model.GetColumn(index, &c))
            return FALSE;
        c.width = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        return model.SetColumn(index, c);
    }
    default:
        return std::nullopt;
    }
}

Answer StyleMessage(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
        return model.SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam));
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return model.ExtendedStyle();
    default:
        return std::nullopt;
    }
}

// An LVM_* message the list view does not know answers 0.
LRESULT Handle(ListViewModel& model, UINT msg, WPARAM wParam, LPARAM lParam) {
    for (auto group : {ItemMessage, ItemPartMessage, SearchMessage, ColumnMessage, StyleMessage})
        if (Answer answer = group(model, msg, wParam, lParam))
            return *answer;
    return 0;
}

} // namespace

std::shared_ptr<ListViewModel> ListViewOf(HWND hwnd) {
    auto& models = AllModels();
    std::lock_guard<std::mutex> hold(models.lock);
    auto it = models.byWindow.find(hwnd);
    return it == models.byWindow.end() ? nullptr : it->second;
}

namespace {

// The model of the window whose procedure runs: its own thread creates it, sends it its messages and destroys
// it, so a model found once stays the handle's until the set of list views changes. A table fed row by row
// then finds its model without the lock and the map for every message.
ListViewModel* ModelOfOwnWindow(HWND hwnd) {
    struct Found {
        HWND hwnd = 0;
        std::uint64_t generation = ~std::uint64_t{0};
        ListViewModel* model = nullptr;
    };
    thread_local Found found;
    auto& models = AllModels();
    if (found.hwnd == hwnd && found.generation == models.generation.load(std::memory_order_acquire))
        return found.model;
    std::lock_guard<std::mutex> hold(models.lock);
    auto it = models.byWindow.find(hwnd);
    found = {hwnd, models.generation.load(std::memory_order_relaxed),
             it == models.byWindow.end() ? nullptr : it->second.get()};
    return found.model;
}

} // namespace

LRESULT ListViewWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg >= LVM_FIRST && msg < LVM_FIRST + 0x100) {
        ListViewModel* model = ModelOfOwnWindow(hwnd);
        return model ? Handle(*model, msg, wParam, lParam) : 0;
    }
    switch (msg) {
    case WM_NCCREATE: {
        auto& models = AllModels();
        std::lock_guard<std::mutex> hold(models.lock);
        // A handle can come back after the window manager was reset; the new window gets a new model.
        models.byWindow[hwnd] = std::make_shared<ListViewModel>();
        models.generation.fetch_add(1, std::memory_order_release);
        break;
    }
    case WM_NCDESTROY: {
        std::shared_ptr<ListViewModel> model;
        {
            auto& models = AllModels();
            std::lock_guard<std::mutex> hold(models.lock);
            auto it = models.byWindow.find(hwnd);
            if (it != models.byWindow.end()) {
                model = std::move(it->second);
                models.byWindow.erase(it);
                models.generation.fetch_add(1, std::memory_order_release);
            }
        }
        if (model)
            model->NotifyDestroyed();
        break;
    }
    default:
        break;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

} // namespace platform
