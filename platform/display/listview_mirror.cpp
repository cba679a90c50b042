/*
 * Serves list view contents to the page and turns the page's selections and heading clicks into
 * window messages. Describe gives a short summary of a list and registers an observer that raises
 * the shared dirty signal on a change. Rows and Copy then read the model directly, while Select
 * and Column send messages to the list or its parent. Sorting happens here alone: an order is a
 * vector of row indexes, and an empty one stands for the list's own order. Rows and Select share
 * the cached order under lock_, so a range is picked from the order the page is shown; Copy sorts
 * afresh.
 */
#include "platform/display/listview_mirror.h"

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/display/numbers.h"
#include "platform/display/text.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace platform::display {
namespace {

using Json = nlohmann::json;

// A sorted order is reused this long while the rows change under it, so that a busy capture costs one sort
// per period, not one per page request.
constexpr auto kSortReuse = std::chrono::milliseconds(250);

// What one cell sorts by. The text pointer refers into the caller's strings, so those must neither
// move nor go away while keys are compared.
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
    if (p == end)
        return {false, 0, &text};
    int parts = 0;
    for (;;) {
        std::uint64_t part = 0;
        auto [next, ec] = std::from_chars(p, end, part);
        // The unsigned parse takes no sign, so "-5" sorts as text, as does a number past 64 bits.
        // This also catches a trailing dot, where nothing is left to read.
        if (ec != std::errc() || next == p)
            return {false, 0, &text};
        ++parts;
        value = parts == 1 ? part : (value << 8) | (part & 0xFF);
        p = next;
        if (p == end)
            break;
        if (*p != '.' || parts == 4)
            return {false, 0, &text};
        ++p;
    }
    // Two or three parts, such as "1.5", are neither a whole number nor an address and sort as
    // text.
    if (parts != 1 && parts != 4)
        return {false, 0, &text};
    return {true, value, &text};
}

// The sub-item each column shows, by position: a column may show any sub-item (LVCOLUMN's iSubItem).
std::vector<int> SubItemsOf(const ListViewModel& model) {
    std::vector<int> out;
    for (const ListViewColumn& c : model.Columns())
        out.push_back(c.subItem);
    return out;
}

// Builds the row indexes in sorted order: element 0 is the index of the row to show first. Keys
// are computed once per row, so comparisons during the sort parse nothing.
std::vector<int> SortedOrder(const ListViewModel& model, int column, bool descending) {
    std::vector<int> subItems = SubItemsOf(model);
    // The column is a position in the header and is translated to the sub-item it shows; a
    // position with no column is passed on unchanged.
    std::vector<std::string> texts =
        model.ColumnTexts(column >= 0 && static_cast<std::size_t>(column) < subItems.size()
                              ? subItems[static_cast<std::size_t>(column)]
                              : column);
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
        if (x.number != y.number)
            return x.number;
        if (x.number)
            return x.value < y.value;
        return *x.text < *y.text;
    };
    // Descending swaps the arguments instead of reversing the result, so rows with equal keys keep
    // their list order both ways. It also puts the texts before the numbers.
    if (descending)
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });
    else
        std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// A query parameter as a whole decimal number (a sign allowed) within [low, high]; a missing one keeps *out
// unless it is required.
bool QueryInt(const HttpRequest& req, const char* name, int low, int high, bool required, int* out) {
    auto v = req.Param(name);
    if (!v)
        return !required;
    // Parsed wider than an int so that a value such as 3000000000 is read and then refused by the
    // range check. The end check refuses trailing characters, as in "12x".
    long long n = 0;
    auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
    if (v->empty() || ec != std::errc() || end != v->data() + v->size() || n < low || n > high)
        return false;
    *out = static_cast<int>(n);
    return true;
}

// Tabs and line ends separate cells and rows in the copied text, so those inside a cell become
// spaces to keep the table's shape.
std::string CellForCopy(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The list a route names: its handle parsed whole (a handle is 32 bits, a larger number is no handle).
bool ListOf(const HttpRequest& req, HttpResponse& res, HWND* hwnd) {
    auto h = ParseWhole<HWND>(req.matches.at(1));
    if (!h)
        return res.Refuse(400, "bad window handle"), false;
    *hwnd = *h;
    return true;
}

// Parses without exceptions: bad JSON comes back as a discarded value and is refused with 400, as
// is valid JSON that is not an object. On false the answer is already filled in and the caller
// just returns.
bool BodyOf(const HttpRequest& req, HttpResponse& res, Json* body) {
    *body = Json::parse(req.body, nullptr, false);
    if (body->is_discarded() || !body->is_object())
        return res.Refuse(400, "malformed request"), false;
    return true;
}

} // namespace

Json ListViewMirror::Describe(HWND hwnd, const std::shared_ptr<ListViewModel>& model) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = watched_.find(hwnd);
        // An expired model locks to null and so differs from the one given. A handle reused for a
        // new list is therefore followed afresh, while repeated calls for the same list add no
        // second observer.
        if (it == watched_.end() || it->second.model.lock() != model) {
            // The observer holds the signal weakly, so a model that outlives the mirror neither
            // keeps the signal alive nor touches a dead one.
            std::weak_ptr<DirtySignal> signal = changed_;
            // Every change of the rows only marks the state dirty; the publisher sends at most one state per
            // period, and the page then asks for the rows it shows.
            int id = model->AddObserver([signal](const ListViewChange&) {
                if (auto s = signal.lock())
                    s->Raise();
            });
            watched_[hwnd] = Watched{model, id};
        }
    }
    Json columns = Json::array();
    for (auto& col : model->Columns())
        columns.push_back({{"text", AnsiToUtf8(col.text)},
                           {"width", col.width},
                           {"right", (col.format & LVCFMT_RIGHT) != 0},
                           {"subItem", col.subItem}});
    return {{"count", model->Count()},
            {"version", model->Version()},
            {"selected", model->CountWithState(LVIS_SELECTED)},
            {"columns", columns}};
}

// Empties both maps under the lock, then removes the observers after releasing it. Models that are
// already gone are skipped, and a second call finds nothing to do.
void ListViewMirror::ForgetAll() {
    std::map<HWND, Watched> watched;
    {
        std::lock_guard<std::mutex> hold(lock_);
        watched.swap(watched_);
        sorts_.clear();
    }
    for (auto& [hwnd, w] : watched)
        if (auto model = w.model.lock())
            model->RemoveObserver(w.observer);
}

// Returns a copy of the order, so callers use it without holding lock_. Each list has one cache
// entry, and asking for another column or direction replaces it.
std::vector<int> ListViewMirror::Order(HWND hwnd, const ListViewModel& model, int column, bool descending) {
    if (column < 0)
        return {};
    std::lock_guard<std::mutex> hold(lock_);
    auto now = std::chrono::steady_clock::now();
    SortCache& cache = sorts_[hwnd];
    // Read before the sort: if rows change while it runs, the cache carries the older version and
    // a later call sees that it is out of date.
    std::uint64_t version = model.Version();
    bool same = cache.column == column && cache.descending == descending;
    // A different column or direction sorts at once. With the same ones, a changed version sorts
    // again only after the reuse period: a change seen 100 ms after the last sort still gets the
    // old order, one seen at 300 ms a new one.
    if (!same || (cache.version != version && now - cache.built > kSortReuse)) {
        cache.order = SortedOrder(model, column, descending);
        cache.column = column;
        cache.descending = descending;
        cache.version = version;
        cache.built = now;
    }
    return cache.order;
}

// Answers with the rows at positions first to first + count - 1 of the sorted view, cut at its
// end: first 40 and count 20 in a view of 50 give positions 40 to 49.
void ListViewMirror::Rows(const HttpRequest& req, HttpResponse& res) {
    HWND hwnd = 0;
    if (!ListOf(req, res, &hwnd))
        return;
    int first = 0, count = 0, column = -1, descending = 0;
    // Checked before any arithmetic: first + count stays within an int.
    if (!QueryInt(req, "first", 0, INT_MAX, true, &first) ||
        !QueryInt(req, "count", 0, kMaxRowsAsked, true, &count) || first > INT_MAX - count ||
        !QueryInt(req, "sort", -1, 255, false, &column) || !QueryInt(req, "desc", 0, 1, false, &descending))
        return res.Refuse(400, "bad rows request");
    auto model = ListViewOf(hwnd);
    if (!model)
        return res.Refuse(400, "no such list");
    // Taken before the rows are read, so a change in between leaves the answer marked with the
    // older version, never with a newer one than its rows.
    std::uint64_t version = model->Version();
    std::vector<int> order = Order(hwnd, *model, column, descending != 0);
    int total = model->Count();
    Json rows = Json::array();
    std::vector<int> subItems = SubItemsOf(*model);
    int shown = order.empty() ? total : static_cast<int>(order.size());
    for (int pos = first; pos < std::min(first + count, shown); ++pos) {
        int index = order.empty() ? pos : order[static_cast<std::size_t>(pos)];
        // A reused order may name rows that have since been removed. They are skipped, which
        // leaves a gap in the positions, so each row carries its own pos.
        if (index < 0 || index >= total)
            continue;
        // The count may be stale by now as well; an empty result means the row went away.
        auto texts = model->Rows(index, 1);
        if (texts.empty())
            continue;
        Json cells = Json::array();
        for (int sub : subItems)
            cells.push_back(sub >= 0 && sub < static_cast<int>(texts[0].size())
                                ? AnsiToUtf8(texts[0][static_cast<std::size_t>(sub)])
                                : "");
        rows.push_back({{"pos", pos},
                        {"index", index},
                        {"selected", (model->State(index) & LVIS_SELECTED) != 0},
                        {"cells", cells}});
    }
    res.Set(Dump(Json{{"version", version}, {"count", total}, {"rows", rows}}), "application/json");
}

// Writes the selected rows as tab-separated lines, in the order asked for, with a line end after
// each row including the last.
void ListViewMirror::Copy(const HttpRequest& req, HttpResponse& res) {
    HWND hwnd = 0;
    if (!ListOf(req, res, &hwnd))
        return;
    int column = -1, descending = 0;
    if (!QueryInt(req, "sort", -1, 255, false, &column) || !QueryInt(req, "desc", 0, 1, false, &descending))
        return res.Refuse(400, "bad copy request");
    auto model = ListViewOf(hwnd);
    if (!model)
        return res.Refuse(404, "no such list");
    // A single snapshot of the states decides what is selected. The order is built after it and
    // may name newer rows, hence the bounds check in the loop.
    std::vector<UINT> states = model->States();
    std::vector<int> order = column < 0 ? std::vector<int>{} : SortedOrder(*model, column, descending != 0);
    std::vector<int> subItems = SubItemsOf(*model);
    std::string out;
    std::size_t n = order.empty() ? states.size() : order.size();
    for (std::size_t pos = 0; pos < n; ++pos) {
        int index = order.empty() ? static_cast<int>(pos) : order[pos];
        if (index < 0 || static_cast<std::size_t>(index) >= states.size() ||
            !(states[static_cast<std::size_t>(index)] & LVIS_SELECTED))
            continue;
        auto texts = model->Rows(index, 1);
        if (texts.empty())
            continue;
        // A cell the row lacks still gets its tab, so later cells stay under their own columns.
        for (std::size_t c = 0; c < subItems.size(); ++c) {
            if (c)
                out += '\t';
            if (subItems[c] >= 0 && subItems[c] < static_cast<int>(texts[0].size()))
                out += CellForCopy(texts[0][static_cast<std::size_t>(subItems[c])]);
        }
        out += '\n';
    }
    res.Set(AnsiToUtf8(out), "text/plain; charset=utf-8");
}

// Changes the selection by messages to the list, not by writing to the model. A missing index or
// anchor becomes -1, which is out of range, so only "all" and "none" work without an index.
void ListViewMirror::Select(const HttpRequest& req, HttpResponse& res) {
    HWND hwnd = 0;
    Json body;
    if (!ListOf(req, res, &hwnd) || !BodyOf(req, res, &body))
        return;
    std::string mode;
    int index = -1, anchor = -1, column = -1, descending = 0;
    if (!Field(body, "mode", &mode) || !OptionalField(body, "index", -1, &index) ||
        !OptionalField(body, "anchor", -1, &anchor) || !OptionalField(body, "sort", -1, &column) ||
        !OptionalField(body, "desc", 0, &descending) || column < -1 || column > 255)
        return res.Refuse(400, "bad selection");
    auto model = ListViewOf(hwnd);
    if (!model || !Actionable(hwnd, "listview"))
        return res.Refuse(409, "no such list");
    int total = model->Count();
    // Index -1 addresses every item in LVM_SETITEMSTATE. The mask limits the change to the
    // selected bit, so other states such as focus stay as they are.
    auto set = [&](int i, bool on) {
        LVITEMA item{};
        item.state = on ? LVIS_SELECTED : 0;
        item.stateMask = LVIS_SELECTED;
        SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    };
    bool inRange = index >= 0 && index < total;
    if (mode == "all" || mode == "none") {
        set(-1, mode == "all");
    } else if (mode == "only" && inRange) {
        set(-1, false);
        set(index, true);
    } else if (mode == "toggle" && inRange) {
        set(index, (model->State(index) & LVIS_SELECTED) == 0);
    } else if (mode == "range" && inRange && anchor >= 0 && anchor < total) {
        // The rows between the two in the order the page shows them.
        std::vector<int> order = Order(hwnd, *model, column, descending != 0);
        // Turns a row index into its position in the view. With order 3, 0, 2, 1, anchor 0 and
        // index 1 are at positions 1 and 3, so rows 0, 2 and 1 get selected.
        auto position = [&](int i) -> long long {
            if (order.empty())
                return i;
            auto it = std::find(order.begin(), order.end(), i);
            return it == order.end() ? -1 : it - order.begin();
        };
        long long from = position(anchor), to = position(index);
        // A row added since the cached sort has no position yet. This is refused before the old
        // selection is cleared, so a refusal changes nothing.
        if (from < 0 || to < 0)
            return res.Refuse(409, "row not in view");
        if (from > to)
            std::swap(from, to);
        set(-1, false);
        for (long long p = from; p <= to; ++p)
            set(order.empty() ? static_cast<int>(p) : order[static_cast<std::size_t>(p)], true);
    } else {
        return res.Refuse(400, "bad selection");
    }
}

// Reports a heading click to the list's parent as LVN_COLUMNCLICK. A list without a parent gets no
// message and the request still succeeds.
void ListViewMirror::Column(const HttpRequest& req, HttpResponse& res) {
    HWND hwnd = 0;
    Json body;
    if (!ListOf(req, res, &hwnd) || !BodyOf(req, res, &body))
        return;
    int column = 0;
    if (!Field(body, "column", &column))
        return res.Refuse(400, "bad column");
    auto model = ListViewOf(hwnd);
    if (!model || !Actionable(hwnd, "listview") || column < 0 || column >= model->ColumnCount())
        return res.Refuse(409, "no such column");
    // The parent hears of it as on Windows; the page sorts its own view, the list keeps its order.
    NMLISTVIEW note{};
    note.hdr.hwndFrom = hwnd;
    note.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrA(hwnd, GWLP_ID));
    note.hdr.code = LVN_COLUMNCLICK;
    note.iItem = -1;
    note.iSubItem = column;
    // SendMessageA returns only after the parent has handled the message, so the note can live on
    // the stack.
    if (HWND parent = GetParent(hwnd))
        SendMessageA(parent, WM_NOTIFY, static_cast<WPARAM>(note.hdr.idFrom),
                     reinterpret_cast<LPARAM>(&note));
}

} // namespace platform::display
