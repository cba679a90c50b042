// The child controls of a window as the page draws them, and the person's actions on them turned into the
// messages Windows would send: a click is BM_CLICK to the button (which tells its parent BN_CLICKED), typing
// is WM_SETTEXT to the edit (EN_CHANGE), a choice in a drop-down list is CB_SETCURSEL plus CBN_SELCHANGE to
// the parent, a heading click is LVN_COLUMNCLICK. A list view's rows never travel in the state: the page
// asks for the rows it shows, in the order it sorts them by; the state carries only the count and a version.
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/display/server_impl.h"
#include "platform/display/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace platform::display {
namespace {

// Bounds the work and the size of one answer; ListRows refuses a larger count with status 400 and
// does not shorten it.
constexpr int kMaxRowsAsked = 1000;
// A sorted order is reused this long while the rows change under it, so that a busy capture costs one sort
// per period, not one per page request.
constexpr auto kSortReuse = std::chrono::milliseconds(250);

// Window class names do not depend on case, so they are lowered once here and KindOf can compare
// with plain lower-case texts. If the class cannot be read, the name stays empty and matches no
// kind.
std::string ClassOf(HWND hwnd) {
    char name[64] = "";
    GetClassNameA(hwnd, name, sizeof name);
    std::string s = name;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// What the page draws for a window of this class and style; empty for windows it does not draw.
std::string KindOf(HWND hwnd, DWORD style) {
    // The returned words serve twice: ChildrenOf sends them to the page as "kind", and Actionable
    // compares them with the kind an action needs. Changing one means changing both uses and the
    // page.
    std::string cls = ClassOf(hwnd);
    if (cls == "button") {
        // The button type is a number in the low bits, not a set of flags: BS_CHECKBOX is 2 and
        // BS_AUTOCHECKBOX is 3, so the masked value is compared whole. Types not named here, radio
        // buttons among them, are drawn as plain buttons.
        DWORD type = style & BS_TYPEMASK;
        if (type == BS_GROUPBOX)
            return "group";
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX)
            return "check";
        return "button";
    }
    if (cls == "edit")
        return "edit";
    if (cls == "combobox")
        return "combo";
    if (cls == "static")
        return "static";
    if (cls == "syslistview32")
        return "listview";
    return "";
}

// A child control the person may act on now: a window of the expected kind, shown and enabled.
bool Actionable(HWND hwnd, const char* kind) {
    // The handle comes from a request, and the window may have been destroyed, hidden or disabled
    // since the page drew it, so its state is asked for anew at each action.
    if (!IsWindow(hwnd) || !IsWindowVisible(hwnd) || !IsWindowEnabled(hwnd))
        return false;
    auto style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
    return (style & WS_CHILD) && KindOf(hwnd, style) == kind;
}

// value counts only when number is true. text points into the strings that SortedOrder holds, so a
// key must not outlive them, nor may they move while keys are in use.
struct SortKey {
    bool number;
    std::uint64_t value;
    const std::string* text;
};

// Whole numbers and dotted addresses sort by value, other texts as bytes; numbers first.
SortKey KeyOf(const std::string& text) {
    std::uint64_t value = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    // An empty cell is a text, so in ascending order it comes after the numbers and ahead of the
    // other texts.
    if (p == end)
        return {false, 0, &text};
    int parts = 0;
    for (;;) {
        std::uint64_t part = 0;
        auto [next, ec] = std::from_chars(p, end, part);
        // from_chars accepts neither a sign for an unsigned value nor leading blanks, so "-5" and
        // " 12" sort as texts. So does a number too large for 64 bits.
        if (ec != std::errc() || next == p)
            return {false, 0, &text};
        ++parts;
        value = parts == 1 ? part : (value << 8) | (part & 0xFF);
        p = next;
        if (p == end)
            break;
        // A fifth part or any other character makes the whole cell a text. After a trailing dot
        // the next round finds no digits and ends the same way.
        if (*p != '.' || parts == 4)
            return {false, 0, &text};
        ++p;
    }
    // "3.14" has two parts and therefore sorts as text, not as a number.
    if (parts != 1 && parts != 4)
        return {false, 0, &text};
    return {true, value, &text};
}

// Returns the model's row index for each place in the sorted view. The cells "10", "9", "abc" give
// 1, 0, 2 ascending and 2, 0, 1 descending.
std::vector<int> SortedOrder(const ListViewModel& model, int column, bool descending) {
    std::vector<std::string> texts = model.ColumnTexts(column);
    std::vector<SortKey> keys;
    keys.reserve(texts.size());
    for (auto& t : texts)
        keys.push_back(KeyOf(t));
    std::vector<int> order(texts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    auto less = [&](int a, int b) {
        const SortKey& x = keys[static_cast<std::size_t>(a)];
        const SortKey& y = keys[static_cast<std::size_t>(b)];
        // Numbers rank before texts here, so the comparisons below meet two keys of the same sort.
        // Without this split the order would not be consistent, which std::stable_sort requires.
        if (x.number != y.number)
            return x.number;
        if (x.number)
            return x.value < y.value;
        return *x.text < *y.text;
    };
    // Swapping the arguments, in place of reversing the ascending result, keeps rows with equal
    // cells in the model's order in both directions.
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
    else
        std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// Writes *out only on success, so a caller can preset a default and ignore the result for an
// optional parameter. The limits low and high are both allowed values.
bool QueryInt(const httplib::Request& req, const char* name, int low, int high, int* out) {
    if (!req.has_param(name))
        return false;
    std::string v = req.get_param_value(name);
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // The number has to fill the whole parameter: "12x" stops before the end and is refused, as is
    // an empty value.
    if (ec != std::errc() || end != v.data() + v.size() || n < low || n > high)
        return false;
    *out = n;
    return true;
}

// In copied text a tab separates cells and a line break separates rows; either one inside a cell
// would shift everything after it.
std::string CellForCopy(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

Json DisplayServer::Impl::ChildrenOf(HWND top, POINT origin) {
    std::vector<HWND> children;
    // Nested children are enumerated as well as direct ones. The callback has no captures, so the
    // vector travels through the LPARAM, and returning TRUE keeps the enumeration going.
    EnumChildWindows(
        top,
        [](HWND h, LPARAM p) {
            reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    std::sort(children.begin(), children.end()); // creation order, so group boxes lie under their contents
    Json out = Json::array();
    for (HWND h : children) {
        auto style = static_cast<DWORD>(GetWindowLongPtrA(h, GWL_STYLE));
        std::string kind = KindOf(h, style);
        // Windows the page cannot draw are left out, but hidden children of a known kind stay in
        // and are marked by "visible".
        if (kind.empty() || !(style & WS_CHILD))
            continue;
        RECT r{};
        GetWindowRect(h, &r);
        // Longer window texts are cut to 1023 characters plus the terminating zero.
        char text[1024] = "";
        GetWindowTextA(h, text, sizeof text);
        // Screen coordinates are made relative to origin: a control from (110, 220) to (190, 244)
        // with origin (100, 200) is sent as 10, 20, 90, 44.
        Json c{{"hwnd", h},
               {"kind", kind},
               {"id", static_cast<long long>(GetWindowLongPtrA(h, GWLP_ID))},
               {"text", AnsiToUtf8(text)},
               {"rect",
                Json::array({r.left - origin.x, r.top - origin.y, r.right - origin.x, r.bottom - origin.y})},
               {"visible", IsWindowVisible(h) != 0},
               {"enabled", IsWindowEnabled(h) != 0}};
        if (auto s = ControlStateOf(h)) {
            if (kind == "check")
                c["checked"] = s->check != 0;
            if (kind == "combo") {
                Json items = Json::array();
                for (auto& item : s->items)
                    items.push_back(AnsiToUtf8(item));
                c["items"] = items;
                c["selection"] = s->selection;
            }
        }
        if (kind == "listview")
            if (auto model = ListViewOf(h)) {
                // Watching starts when a list is first described and costs just a lookup on later
                // passes, so row changes mark the state dirty from then on.
                WatchListView(h, model);
                Json columns = Json::array();
                for (auto& col : model->Columns())
                    columns.push_back({{"text", AnsiToUtf8(col.text)},
                                       {"width", col.width},
                                       {"right", (col.format & LVCFMT_RIGHT) != 0},
                                       {"subItem", col.subItem}});
                c["listview"] = {{"count", model->Count()},
                                 {"version", model->Version()},
                                 {"selected", model->CountWithState(LVIS_SELECTED)},
                                 {"columns", columns}};
            }
        out.push_back(std::move(c));
    }
    return out;
}

void DisplayServer::Impl::WatchListView(HWND hwnd, const std::shared_ptr<ListViewModel>& model) {
    std::lock_guard<std::mutex> hold(watchLock);
    auto it = watched.find(hwnd);
    // The handle alone is not enough, because the same handle may come with another model later.
    // If the watched model is gone, lock() gives null, which differs from the present one, and the
    // list is watched anew.
    if (it != watched.end() && it->second.model.lock() == model)
        return;
    // The observer lives in the model and may outlast the display. Holding the signal weakly, and
    // not capturing this, lets a late change find nothing to raise.
    std::weak_ptr<DirtySignal> signal = dirtySignal;
    // Every change of the rows only marks the state dirty; the publisher sends at most one state per
    // period, and the page then asks for the rows it shows.
    int id = model->AddObserver([signal](const ListViewChange&) {
        if (auto s = signal.lock())
            s->Raise();
    });
    watched[hwnd] = Watched{model, id};
}

void DisplayServer::Impl::ForgetListViews() {
    std::lock_guard<std::mutex> hold(watchLock);
    // Models that have gone took their observers with them; the others must drop theirs before the
    // ids are forgotten by clear().
    for (auto& [hwnd, w] : watched)
        if (auto model = w.model.lock())
            model->RemoveObserver(w.observer);
    watched.clear();
}

std::vector<int> DisplayServer::Impl::ViewOrder(HWND hwnd, const ListViewModel& model, int column,
                                                bool descending) {
    // An empty order stands for the model's own order, and callers then use a position directly as
    // a row index.
    if (column < 0)
        return {};
    // Held during the sort as well, so requests that arrive together wait for one result and do
    // not each sort the same rows.
    std::lock_guard<std::mutex> hold(sortLock);
    auto now = std::chrono::steady_clock::now();
    SortCache& cache = sorts[hwnd];
    // Read before the texts are fetched. If rows change in between, the cache carries the older
    // version and a later call sorts again; read afterwards, the version would hide that change.
    std::uint64_t version = model.Version();
    bool same = cache.column == column && cache.descending == descending;
    // Another column or direction sorts at once. Changed rows alone wait: with an order built at 0
    // ms, a call at 100 ms still gets it and one at 300 ms sorts again. The order can therefore
    // name rows that no longer exist, or lack new ones, and callers have to check for both.
    if (!same || (cache.version != version && now - cache.built > kSortReuse)) {
        cache.order = SortedOrder(model, column, descending);
        cache.column = column;
        cache.descending = descending;
        cache.version = version;
        cache.built = now;
    }
    return cache.order;
}

void DisplayServer::Impl::ControlInput(const Request& req, Response& res) {
    Json body;
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // test turns into status 400.
    body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("action") || !body["action"].is_string())
        return (void)(res.status = 400, res.set_content("bad control action\n", "text/plain"));
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    std::string action = body["action"];
    // Status 409 is for a well-formed request whose control does not fit, for example one disabled
    // since the page drew it; 400 is for a request that is malformed in itself.
    auto refuse = [&](const char* why) {
        res.status = 409;
        res.set_content(std::string(why) + "\n", "text/plain");
    };
    if (action == "click") {
        // Check boxes take BM_CLICK just as push buttons do, while a group box has the kind
        // "group" and is refused.
        bool button = Actionable(hwnd, "button") || Actionable(hwnd, "check");
        if (!button)
            return refuse("no such button to click");
        // Posted, as a mouse click is: the handler may open a message box and wait for the person.
        PostMessageA(hwnd, BM_CLICK, 0, 0);
    } else if (action == "text") {
        if (!body.contains("text") || !body["text"].is_string())
            return (void)(res.status = 400, res.set_content("text missing\n", "text/plain"));
        if (!Actionable(hwnd, "edit"))
            return refuse("no such edit");
        // The message carries a pointer into this local string, so it has to be sent, not posted:
        // SendMessage returns after the edit has handled it.
        std::string text = Utf8ToAnsi(body["text"].get<std::string>());
        SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (action == "select") {
        if (!body.contains("index") || !body["index"].is_number_integer())
            return (void)(res.status = 400, res.set_content("index missing\n", "text/plain"));
        // Kept as a long long until the range has been tested, so that a huge number cannot shrink
        // into a valid index.
        long long index = body["index"];
        auto state = ControlStateOf(hwnd);
        // Valid entries run from 0 to the item count less one, so an empty list refuses each
        // index. state is tested for null before its items are read.
        if (!Actionable(hwnd, "combo") || !state || index < 0 ||
            index >= static_cast<long long>(state->items.size()))
            return refuse("no such entry");
        // CB_SETCURSEL does not notify the parent, so the message after it does. The selection is
        // set first because the parent's handler will usually read it back.
        SendMessageA(hwnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        if (HWND parent = GetParent(hwnd))
            SendMessageA(parent, WM_COMMAND,
                         MAKEWPARAM(static_cast<WORD>(GetWindowLongPtrA(hwnd, GWLP_ID)), CBN_SELCHANGE),
                         static_cast<LPARAM>(hwnd));
    } else {
        return (void)(res.status = 400, res.set_content("no such action\n", "text/plain"));
    }
    res.set_content("{}", "application/json");
}

void DisplayServer::Impl::ListRows(const Request& req, Response& res) {
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    auto model = ListViewOf(hwnd);
    int first = 0, count = 0, column = -1, descending = 0;
    if (!model || !QueryInt(req, "first", 0, INT32_MAX, &first) ||
        !QueryInt(req, "count", 0, kMaxRowsAsked, &count))
        return (void)(res.status = 400, res.set_content("bad rows request\n", "text/plain"));
    // Both are optional: a missing or unusable value leaves the default, which is the model's own
    // order, ascending.
    QueryInt(req, "sort", -1, 255, &column);
    QueryInt(req, "desc", 0, 1, &descending);
    // Taken before the rows are read, so a change during the reading leaves the answer with an
    // older version than the next state carries.
    std::uint64_t version = model->Version();
    std::vector<int> order = ViewOrder(hwnd, *model, column, descending != 0);
    int total = model->Count();
    Json rows = Json::array();
    int columns = static_cast<int>(model->Columns().size());
    for (int pos = first; pos < first + count; ++pos) {
        // With the order 2, 0, 1, position 1 is row 0 and position 2 is row 1. A position past the
        // end of the order becomes -1 and is skipped.
        int index = order.empty()
                        ? pos
                        : (pos < static_cast<int>(order.size()) ? order[static_cast<std::size_t>(pos)] : -1);
        // The order may come from the cache and name rows removed since, so the answer can hold
        // fewer rows than were asked for.
        if (index < 0 || index >= total)
            continue;
        auto texts = model->Rows(index, 1);
        // The row can also vanish between the count and this read.
        if (texts.empty())
            continue;
        Json cells = Json::array();
        // A row with fewer texts than there are columns is filled up with empty cells, so each row
        // has one cell per column.
        for (int c = 0; c < columns; ++c)
            cells.push_back(c < static_cast<int>(texts[0].size())
                                ? AnsiToUtf8(texts[0][static_cast<std::size_t>(c)])
                                : "");
        // pos is the place in the sorted view and index the row in the model; ListSelect expects
        // the latter.
        rows.push_back({{"pos", pos},
                        {"index", index},
                        {"selected", (model->State(index) & LVIS_SELECTED) != 0},
                        {"cells", cells}});
    }
    res.set_content(Dump(Json{{"version", version}, {"count", total}, {"rows", rows}}), "application/json");
}

void DisplayServer::Impl::ListSelect(const Request& req, Response& res) {
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    Json body = Json::parse(req.body, nullptr, false);
    auto model = ListViewOf(hwnd);
    if (body.is_discarded() || !body.is_object() || !body.contains("mode") || !body["mode"].is_string())
        return (void)(res.status = 400, res.set_content("bad selection\n", "text/plain"));
    if (!model || !Actionable(hwnd, "listview"))
        return (void)(res.status = 409, res.set_content("no such list\n", "text/plain"));
    // A missing or non-integer field gives the fallback. For index and anchor that is -1, which
    // fails the range tests below.
    auto number = [&](const char* name, long long fallback) {
        auto it = body.find(name);
        return it != body.end() && it->is_number_integer() ? it->get<long long>() : fallback;
    };
    std::string mode = body["mode"];
    long long index = number("index", -1), anchor = number("anchor", -1);
    // Clamped before it is narrowed to int, so an oversized number becomes 255 and does not wrap
    // round to some other column.
    int column = static_cast<int>(std::clamp<long long>(number("sort", -1), -1, 255));
    bool descending = number("desc", 0) != 0;
    int total = model->Count();
    // Goes through the control's own message, in which item -1 means all items. The mask limits
    // the change to the selected bit, so focus and other states stay as they are.
    auto set = [&](long long i, bool on) {
        LVITEMA item{};
        item.state = on ? LVIS_SELECTED : 0;
        item.stateMask = LVIS_SELECTED;
        SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(static_cast<int>(i)),
                     reinterpret_cast<LPARAM>(&item));
    };
    bool inRange = index >= 0 && index < total;
    if (mode == "all" || mode == "none") {
        set(-1, mode == "all");
    } else if (mode == "only" && inRange) {
        set(-1, false);
        set(index, true);
    } else if (mode == "toggle" && inRange) {
        set(index, (model->State(static_cast<int>(index)) & LVIS_SELECTED) == 0);
    } else if (mode == "range" && inRange && anchor >= 0 && anchor < total) {
        // The rows between the two in the order the page shows them.
        std::vector<int> order = ViewOrder(hwnd, *model, column, descending);
        // Turns a row index into its place in the view. A row added after the cached order was
        // built is not found and gives -1.
        auto position = [&](long long i) -> long long {
            if (order.empty())
                return i;
            auto it = std::find(order.begin(), order.end(), static_cast<int>(i));
            return it == order.end() ? -1 : it - order.begin();
        };
        long long from = position(anchor), to = position(index);
        // Tested before the old selection is cleared, so a refused range leaves it untouched.
        if (from < 0 || to < 0)
            return (void)(res.status = 409, res.set_content("row not in view\n", "text/plain"));
        // The anchor may lie below the clicked row. With the order 4, 2, 0, 1, 3, anchor 1 and
        // index 2 are at places 3 and 1; after the swap, rows 2, 0 and 1 are selected.
        if (from > to)
            std::swap(from, to);
        set(-1, false);
        for (long long p = from; p <= to; ++p)
            set(order.empty() ? p : order[static_cast<std::size_t>(p)], true);
    } else {
        // Reached by an unknown mode, and also by a known one whose index or anchor is out of
        // range.
        return (void)(res.status = 400, res.set_content("bad selection\n", "text/plain"));
    }
    res.set_content("{}", "application/json");
}

void DisplayServer::Impl::ListCopy(const Request& req, Response& res) {
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    auto model = ListViewOf(hwnd);
    if (!model)
        return (void)(res.status = 404, res.set_content("no such list\n", "text/plain"));
    int column = -1, descending = 0;
    QueryInt(req, "sort", -1, 255, &column);
    QueryInt(req, "desc", 0, 1, &descending);
    // One copy of the states decides which rows are copied, so selection changes made while the
    // text is built have no effect on it.
    std::vector<UINT> states = model->States();
    // Sorted afresh and not through ViewOrder, whose cached order could lack rows that arrived
    // within the reuse period.
    std::vector<int> order = column < 0 ? std::vector<int>{} : SortedOrder(*model, column, descending != 0);
    int columns = static_cast<int>(model->Columns().size());
    std::string out;
    std::size_t n = order.empty() ? states.size() : order.size();
    for (std::size_t pos = 0; pos < n; ++pos) {
        int index = order.empty() ? static_cast<int>(pos) : order[pos];
        // The order was made after the states were copied and may name newer rows, for which there
        // is no state.
        if (index < 0 || static_cast<std::size_t>(index) >= states.size() ||
            !(states[static_cast<std::size_t>(index)] & LVIS_SELECTED))
            continue;
        auto texts = model->Rows(index, 1);
        if (texts.empty())
            continue;
        for (int c = 0; c < columns; ++c) {
            // The tab is written even where the row has no text for the column: with three
            // columns, a row of "a" and "b" becomes a, tab, b, tab, so the columns still line up
            // when pasted.
            if (c)
                out += '\t';
            if (c < static_cast<int>(texts[0].size()))
                out += CellForCopy(texts[0][static_cast<std::size_t>(c)]);
        }
        out += '\n';
    }
    res.set_content(AnsiToUtf8(out), "text/plain; charset=utf-8");
}

void DisplayServer::Impl::ListColumn(const Request& req, Response& res) {
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    Json body = Json::parse(req.body, nullptr, false);
    auto model = ListViewOf(hwnd);
    if (body.is_discarded() || !body.is_object() || !body.contains("column") ||
        !body["column"].is_number_integer())
        return (void)(res.status = 400, res.set_content("bad column\n", "text/plain"));
    long long column = body["column"];
    // The range is tested on the long long, before the cast to int below.
    if (!model || !Actionable(hwnd, "listview") || column < 0 || column >= model->ColumnCount())
        return (void)(res.status = 409, res.set_content("no such column\n", "text/plain"));
    // The parent hears of it as on Windows; the page sorts its own view, the list keeps its order.
    NMLISTVIEW note{};
    // NMLISTVIEW begins with the NMHDR that WM_NOTIFY promises, so the parent reads the code first
    // and then knows the larger type. The struct is on this stack, which is why the message is
    // sent and not posted.
    note.hdr.hwndFrom = hwnd;
    note.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(hwnd, GWLP_ID));
    note.hdr.code = LVN_COLUMNCLICK;
    // A heading belongs to no row, so the item is -1 and the column travels in iSubItem.
    note.iItem = -1;
    note.iSubItem = static_cast<int>(column);
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_NOTIFY, static_cast<WPARAM>(note.hdr.idFrom),
                     reinterpret_cast<LPARAM>(&note));
    res.set_content("{}", "application/json");
}

} // namespace platform::display
