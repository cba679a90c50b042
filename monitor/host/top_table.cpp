/*
 * Turns the monitoring run's figures into ordered rows and lines of text, without touching the
 * terminal. ReadTopRows picks rows from the list's model and SortTopRows orders rows made
 * elsewhere; LayOutTop builds a screen of lines from them, and TopBlock a block of tab-separated
 * text. Nothing but constant tables is kept between calls. Table cells are escaped before they are
 * measured, so a byte is a character and widths are counted in bytes; the graph's block characters
 * are the exception. TopHeadingsLine and LayOutTop use the same limits on the height and have to
 * change together.
 */
#include "monitor/host/top_table.h"

#include "platform/comctl/listview_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// The list view's columns.
constexpr std::size_t kSource = 0, kSourcePort = 1, kDestination = 2, kDestinationPort = 3, kProtocol = 4,
                      kBytes = 5, kSinceRefresh = 6, kProgram = 8;

// Reads the digits at the start and stops at the first other character: "1500 B" gives 1500. An
// empty text, one that does not start with a digit, or a number too large leaves v at 0.
std::uint64_t Number(const std::string& text) {
    std::uint64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

// A cell the row lacks reads as empty; that string is static because a reference is returned.
// Otherwise the reference points into the row and lasts only as long as its cells.
const std::string& Cell(const TopRow& row, std::size_t i) {
    static const std::string empty;
    return i < row.cells.size() ? row.cells[i] : empty;
}

// A figure in three digits at most, then `gap`, a decimal prefix and `unit`: 999 B, 1.5 kB, 12.3 MB.
std::string Scaled(std::uint64_t value, const char* gap, const char* unit) {
    static constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P"};
    double v = static_cast<double>(value);
    std::size_t prefix = 0;
    // The limit is 999.5, not 1000, since the figure is rounded when printed: 999600 is 999.6 k,
    // which would come out as 1000 k, and becomes 1.00 M instead. The last prefix takes whatever
    // is left, so from 999.5 P on there are more than three digits.
    while (v >= 999.5 && prefix + 1 < std::size(kPrefixes)) {
        v /= 1000;
        ++prefix;
    }
    char text[32];
    // Below 1000 the exact whole number is printed. Above, the limits lie just under 10 and 100,
    // so that rounding cannot add a digit: 9996 is 9.996 k and prints as 10.0 k, not 10.00 k.
    if (prefix == 0)
        std::snprintf(text, sizeof text, "%llu%s%s", static_cast<unsigned long long>(value), gap, unit);
    else
        std::snprintf(text, sizeof text,
                      v < 9.995   ? "%.2f%s%s%s"
                      : v < 99.95 ? "%.1f%s%s%s"
                                  : "%.0f%s%s%s",
                      v, gap, kPrefixes[prefix], unit);
    return text;
}

// 999 B, 1.5 kB, 12.3 MB, 1.07 GB: three figures at most, so a column stays narrow.
std::string Human(std::uint64_t value, const char* unit) {
    return Scaled(value, " ", unit);
}

// text cut or padded to exactly width characters; numbers go to the right.
std::string Fit(const std::string& text, std::size_t width, bool right = false) {
    // Counts bytes, so the text must have one byte to a character, as escaped cells do. A text
    // that is too long keeps its start, whichever side it is aligned to.
    if (text.size() >= width)
        return text.substr(0, width);
    std::string pad(width - text.size(), ' ');
    return right ? pad + text : text + pad;
}

std::string Cut(std::string line, int width) {
    if (width <= 0)
        return {};
    if (line.size() > static_cast<std::size_t>(width))
        line.resize(static_cast<std::size_t>(width));
    return line;
}

// Widths in characters; 0 means the column is left out together with its blank.
struct Columns {
    std::size_t address = 0, protocol = 0, program = 0, bytes = 0, rate = 0;
};

// The address columns take what is left; below 16 characters each, the program, bytes and protocol
// columns give way in that order.
Columns WidthsFor(int width, bool programs) {
    Columns c;
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    c.protocol = 6;
    c.bytes = 9;
    c.rate = 11;
    c.program = programs ? std::min<std::size_t>(24, w / 5) : 0;
    auto address = [&] {
        const std::size_t fixed = c.protocol + c.bytes + c.rate + c.program + (c.protocol ? 1 : 0) +
                                  (c.bytes ? 1 : 0) + (c.program ? 1 : 0) + 2;
        // At least 1, even where the fixed columns alone are too wide. The line is then longer
        // than the terminal, and the caller cuts it.
        return w > fixed ? (w - fixed) / 2 : 1;
    };
    // At width 70 with programs the fixed part is 45 and leaves 12 for each address, so the
    // program column goes; the fixed part is then 30, each address gets 20, and bytes and protocol
    // stay. The rate is not in this list and does not give way.
    for (std::size_t* gives : {&c.program, &c.bytes, &c.protocol}) {
        if (address() >= 16)
            break;
        *gives = 0;
    }
    c.address = address();
    return c;
}

std::string RowLine(const Columns& c, const std::string& source, const std::string& destination,
                    const std::string& protocol, const std::string& program, const std::string& bytes,
                    const std::string& rate) {
    std::string line = Fit(source, c.address) + ' ' + Fit(destination, c.address);
    if (c.protocol)
        line += ' ' + Fit(protocol, c.protocol);
    if (c.program)
        line += ' ' + Fit(program, c.program);
    if (c.bytes)
        line += ' ' + Fit(bytes, c.bytes, true);
    line += ' ' + Fit(rate, c.rate, true);
    return line;
}

// A port that is empty or 0 is left out with its colon: "host" and "443" give "host:443", "host"
// and "0" give "host".
std::string Endpoint(const TopRow& row, std::size_t address, std::size_t port) {
    std::string text = EscapedCell(Cell(row, address));
    const std::string& p = Cell(row, port);
    if (!p.empty() && p != "0")
        text += ':' + EscapedCell(p);
    return text;
}

// A rate in five characters at most, its unit (B/s) left to the heading: 512, 12.3k, 1.50M.
std::string Short(std::uint64_t value) {
    return Scaled(value, "", "");
}

// A column of the picture's tables. The flexible ones (width 0) share what the others leave, at least
// kFlexible each; until they have it, the fixed ones give way, the lowest `givesWay` first (0: never).
struct PictureColumn {
    const char* heading;
    std::size_t width; // 0: flexible
    bool right;
    int givesWay;
};
constexpr std::size_t kFlexible = 16;

// With the flow columns and programs at width 78, the fixed columns take 40 and the blanks 7,
// which leaves 31, or 15 for each address. That is below 16, so Program goes with its blank, 33
// are used and each address gets 22. At width 80 the share is 16 at once and every column stays.
std::vector<std::size_t> PictureWidths(const std::vector<PictureColumn>& columns, int width) {
    const std::size_t w = static_cast<std::size_t>(std::max(width, 1));
    std::vector<std::size_t> widths;
    for (const PictureColumn& c : columns)
        widths.push_back(c.width);
    const std::size_t flexible = static_cast<std::size_t>(
        std::count_if(columns.begin(), columns.end(), [](const PictureColumn& c) { return c.width == 0; }));
    auto share = [&] {
        std::size_t used = 0, shown = 0;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].width) {
                used += widths[i];
                shown += widths[i] ? 1 : 0;
            }
        // One blank fewer than columns on show. Each table here has a flexible column, so this
        // does not drop below zero.
        used += shown + flexible - 1; // the blanks between columns
        return w > used ? (w - used) / std::max<std::size_t>(flexible, 1) : 1;
    };
    // The share is measured again after each order, so no more columns go than needed. An order
    // that no column has changes nothing; the loop goes on while a higher one exists and then
    // ends, even if the share is still too small.
    for (int order = 1; share() < kFlexible; ++order) {
        bool any = false;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].givesWay == order)
                widths[i] = 0;
            any = any || columns[i].givesWay > order;
        }
        if (!any)
            break;
    }
    const std::size_t each = share();
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].width == 0)
            widths[i] = each;
    return widths;
}

// Cells are placed in the columns that stay; a cell of a column that gave way is left out.
std::string PictureLine(const std::vector<PictureColumn>& columns, const std::vector<std::size_t>& widths,
                        const std::vector<std::string>& cells) {
    std::string line;
    bool first = true;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        // A hidden column takes its blank with it, or the later columns would stand one place too
        // far right.
        if (!widths[i])
            continue;
        if (!first)
            line += ' ';
        first = false;
        line += Fit(i < cells.size() ? cells[i] : std::string(), widths[i], columns[i].right);
    }
    return line;
}

// The headings are laid out as one more row of cells, so they get the widths and alignment of the
// figures below.
std::vector<std::string> PictureHeadings(const std::vector<PictureColumn>& columns) {
    std::vector<std::string> headings;
    for (const PictureColumn& c : columns)
        headings.push_back(c.heading);
    return headings;
}

// The tables of the terminal view's picture. Flows and pairs put the rates last, programs their bytes
// before them; at 80 columns every column of each fits.
const std::vector<PictureColumn>& FlowColumns(bool programs) {
    // Cells are matched to columns by position, so the order here has to be the order in
    // PictureCells. The two lists differ just in the Program column.
    static const std::vector<PictureColumn> with = {{"Source", 0, false, 0}, {"Destination", 0, false, 0},
                                                    {"Proto", 5, false, 3},  {"Program", 13, false, 1},
                                                    {"Bytes", 7, true, 2},   {"2 s", 5, true, 0},
                                                    {"10 s", 5, true, 5},    {"40 s", 5, true, 4}};
    static const std::vector<PictureColumn> without = {
        {"Source", 0, false, 0}, {"Destination", 0, false, 0}, {"Proto", 5, false, 3}, {"Bytes", 7, true, 2},
        {"2 s", 5, true, 0},     {"10 s", 5, true, 5},         {"40 s", 5, true, 4}};
    return programs ? with : without;
}

const std::vector<PictureColumn>& PairColumns() {
    // As the terminal narrows, Bytes goes first, then the protocol, the 40 s and 10 s rates, and
    // last the two directions; the hosts and the 2 s rate stay.
    static const std::vector<PictureColumn> columns = {
        {"Host A", 0, false, 0}, {"Host B", 0, false, 0}, {"Proto", 5, false, 2},
        {"Bytes", 7, true, 1},   {"Snd/s", 5, true, 6},   {"Rcv/s", 5, true, 7},
        {"2 s", 5, true, 0},     {"10 s", 5, true, 5},    {"40 s", 5, true, 4}};
    return columns;
}

const std::vector<PictureColumn>& ProgramColumns() {
    // The first column, one character wide and without a heading, holds the cursor's mark.
    // TerminalView::Paint finds the line to highlight by a ">" at its start, so this column has to
    // stay first and must not give way.
    static const std::vector<PictureColumn> columns = {
        {"", 1, false, 0},    {"Program", 0, false, 0}, {"Flows", 5, true, 1}, {"Sent", 7, true, 3},
        {"Recv", 7, true, 2}, {"2 s", 5, true, 0},      {"10 s", 5, true, 5},  {"40 s", 5, true, 4}};
    return columns;
}

// The cells of a row for its view's columns.
std::vector<std::string> PictureCells(const TopScreen& screen, const TopRow& r, bool selected) {
    const TopRates& t = r.rates;
    switch (screen.view) {
    case TopView::Flows:
    case TopView::ProgramFlows: {
        std::vector<std::string> cells = {Endpoint(r, kSource, kSourcePort),
                                          Endpoint(r, kDestination, kDestinationPort),
                                          EscapedCell(Cell(r, kProtocol))};
        // Added under the same condition as its column; otherwise the figures after it would move
        // one column over.
        if (screen.programs)
            cells.push_back(EscapedCell(Cell(r, kProgram)));
        for (std::string v : {Human(r.bytes, "B"), Short(t.last2), Short(t.last10), Short(t.last40)})
            cells.push_back(std::move(v));
        return cells;
    }
    case TopView::Pairs: // PairsTable's cells: hosts and ports, protocol, sent, received, bytes, each way/s
        return {Endpoint(r, 0, 1),   Endpoint(r, 2, 3),         EscapedCell(Cell(r, 4)),
                Human(r.bytes, "B"), Short(Number(Cell(r, 8))), Short(Number(Cell(r, 9))),
                Short(t.last2),      Short(t.last10),           Short(t.last40)};
    case TopView::Programs: // ProgramsTable's cells: name, flows, sent, received
        return {selected ? ">" : "",
                EscapedCell(Cell(r, 0)),
                EscapedCell(Cell(r, 1)),
                Human(Number(Cell(r, 2)), "B"),
                Human(Number(Cell(r, 3)), "B"),
                Short(t.last2),
                Short(t.last10),
                Short(t.last40)};
    }
    return {};
}

const std::vector<PictureColumn>& ViewColumns(const TopScreen& screen) {
    switch (screen.view) {
    case TopView::Pairs:
        return PairColumns();
    case TopView::Programs:
        return ProgramColumns();
    default:
        return FlowColumns(screen.programs);
    }
}

const char* ViewWords(const TopScreen& screen) {
    switch (screen.view) {
    case TopView::Pairs:
        return "  pairs";
    case TopView::Programs:
        return "  programs";
    case TopView::ProgramFlows:
        // Ends in a blank because LayOutTop puts the program's name right after it.
        return "  flows of ";
    default:
        return "";
    }
}

std::string PictureKeysLine(const TopScreen& screen) {
    switch (screen.view) {
    case TopView::Programs:
        return "Up/Down choose  Enter its flows  P back  a pairs  s sort  q quit  ? keys";
    case TopView::ProgramFlows:
        return "Esc or P back  s sort  p pause  q quit  ? keys";
    case TopView::Pairs:
        return "a back  P programs  s sort  p pause  / filter  q quit  ? keys";
    default:
        return "q quit  s sort  P programs  a pairs  n names  p pause  / filter  ? keys";
    }
}

// The rows under the headings: the programs' list scrolls to keep its cursor in view.
void PictureRows(const TopScreen& screen, const std::vector<TopRow>& rows, int width, int body,
                 std::vector<std::string>& lines) {
    const std::vector<PictureColumn>& columns = ViewColumns(screen);
    const std::vector<std::size_t> widths = PictureWidths(columns, width);
    lines.push_back(Cut(PictureLine(columns, widths, PictureHeadings(columns)), width));
    const std::size_t shown = static_cast<std::size_t>(std::max(body - 1, 0));
    // With 4 lines for rows and the cursor on row 6, first is 3: rows 3 to 6 show, with the cursor
    // on the last. A cursor within the first 4 rows leaves the list at its top.
    std::size_t first = 0;
    if (screen.view == TopView::Programs && shown && screen.cursor >= shown)
        first = screen.cursor - shown + 1;
    for (std::size_t i = 0; i < shown; ++i) {
        const std::size_t at = first + i;
        if (at >= rows.size()) {
            lines.emplace_back();
            continue;
        }
        const bool selected = screen.view == TopView::Programs && at == screen.cursor;
        lines.push_back(Cut(PictureLine(columns, widths, PictureCells(screen, rows[at], selected)), width));
    }
}

} // namespace

const char* TopSortName(TopSort sort) {
    switch (sort) {
    case TopSort::Rate:
        return "rate";
    case TopSort::Bytes:
        return "bytes";
    case TopSort::Source:
        return "source";
    case TopSort::Destination:
        return "destination";
    }
    return "rate";
}

TopSort NextTopSort(TopSort sort) {
    // Goes round to the first sort after the last, as long as the values of TopSort run from 0 to
    // kTopSorts - 1 without a gap.
    return static_cast<TopSort>((static_cast<int>(sort) + 1) % kTopSorts);
}

// Works in two passes: first the figures of every row, which the order needs, then the full cells
// of just the rows that are kept.
std::vector<TopRow> ReadTopRows(const platform::ListViewModel& model, int columns, TopSort sort,
                                std::size_t limit, const TopExtras* extras) {
    // Figures the caller has at hand are taken as they are; the others are read from the table's texts.
    std::size_t count = static_cast<std::size_t>(std::max(model.Count(), 0));
    // A vector shorter than the list is not used at all, and the figures come from the texts
    // instead, so the indexing below stays in range.
    const bool withRates = extras && extras->rates && extras->rate2.size() >= count;
    const bool withBytes = extras && extras->bytes.size() >= count;
    std::vector<std::string> bytes, since;
    if (!withBytes) {
        bytes = model.ColumnTexts(static_cast<int>(kBytes));
        // The texts are read after the count and can be fewer, so the count is lowered to what can
        // be indexed.
        count = std::min(count, bytes.size());
    }
    if (!withRates) {
        since = model.ColumnTexts(static_cast<int>(kSinceRefresh));
        count = std::min(count, since.size());
    }
    std::vector<std::string> names;
    if (sort == TopSort::Source || sort == TopSort::Destination)
        names = model.ColumnTexts(static_cast<int>(sort == TopSort::Source ? kSource : kDestination));
    struct Item {
        int index;
        std::uint64_t bytes, rate;
    };
    const bool some = extras && extras->take.size() >= count;
    std::vector<Item> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        if (!some || extras->take[i])
            items.push_back({static_cast<int>(i), withBytes ? extras->bytes[i] : Number(bytes[i]),
                             withRates ? extras->rate2[i] : Number(since[i])});
    // partial_sort does not keep equal elements in order, so the list index decides at the end;
    // without it, equal rows could change places from one draw to the next. Equal rates are
    // settled by bytes first.
    auto before = [&](const Item& a, const Item& b) {
        switch (sort) {
        case TopSort::Rate:
            if (a.rate != b.rate)
                return a.rate > b.rate;
            if (a.bytes != b.bytes)
                return a.bytes > b.bytes;
            break;
        case TopSort::Bytes:
            if (a.bytes != b.bytes)
                return a.bytes > b.bytes;
            break;
        case TopSort::Source:
        case TopSort::Destination: {
            const auto i = static_cast<std::size_t>(a.index), j = static_cast<std::size_t>(b.index);
            if (i < names.size() && j < names.size() && names[i] != names[j])
                return names[i] < names[j];
            break;
        }
        }
        return a.index < b.index; // ties in list order
    };
    // A limit of 0 means every row. Otherwise just the rows to be shown are put in order: with a
    // limit of 20 and 50000 rows, the other 49980 are left unsorted.
    const std::size_t taken = limit ? std::min(limit, items.size()) : items.size();
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(taken), items.end(), before);
    std::vector<TopRow> rows;
    rows.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        std::vector<std::vector<std::string>> cells = model.Rows(items[i].index, 1);
        TopRow row;
        if (!cells.empty())
            row.cells = std::move(cells[0]);
        // If the model gave back no row for the index, this makes a row of empty cells; otherwise
        // it brings the row to exactly the number of columns asked for.
        row.cells.resize(static_cast<std::size_t>(std::max(columns, 0)));
        // These are the figures the order was made with, so they agree with the row's place even
        // if the table has changed since.
        row.bytes = items[i].bytes;
        row.rate = items[i].rate;
        if (withRates)
            row.rates = extras->rates(static_cast<std::size_t>(items[i].index));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The sort is stable, so equal rows keep the order they came in. Source and Destination read cells
// 0 and 2 whatever the table is, so for a table with other cells there the caller has to choose
// another sort.
void SortTopRows(std::vector<TopRow>& rows, TopSort sort) {
    auto by = [&](auto key) {
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const TopRow& a, const TopRow& b) { return key(a, b); });
    };
    switch (sort) {
    case TopSort::Rate:
        by([](const TopRow& a, const TopRow& b) {
            return a.rate != b.rate ? a.rate > b.rate : a.bytes > b.bytes;
        });
        break;
    case TopSort::Bytes:
        by([](const TopRow& a, const TopRow& b) { return a.bytes > b.bytes; });
        break;
    case TopSort::Source:
        by([](const TopRow& a, const TopRow& b) { return Cell(a, kSource) < Cell(b, kSource); });
        break;
    case TopSort::Destination:
        by([](const TopRow& a, const TopRow& b) { return Cell(a, kDestination) < Cell(b, kDestination); });
        break;
    }
}

void AppendEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0; // copied in runs: a table can have a million cells
    for (std::size_t i = 0; i < text.size(); ++i) {
        // char may be signed, and a byte from 128 up would then be negative and its digits wrong.
        auto c = static_cast<unsigned char>(text[i]);
        // Control characters, which could drive the terminal or break a line, bytes outside ASCII,
        // and the backslash itself, so that an escape can be told from plain text.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out.append(text.data() + plain, i - plain);
            // Three decimal digits, not octal: a newline, 10, becomes \010 and the byte 233
            // becomes \233.
            const char escaped[] = {'\\', static_cast<char>('0' + c / 100),
                                    static_cast<char>('0' + c / 10 % 10), static_cast<char>('0' + c % 10)};
            out.append(escaped, sizeof escaped);
            plain = i + 1;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

std::string EscapedCell(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    AppendEscaped(out, text);
    return out;
}

const std::vector<std::string>& TopKeys() {
    static const std::vector<std::string> keys = {
        "q  quit (the settings are kept)",
        "s  sort by rate (2 s), bytes, source, destination",
        "P  one line per program, and back (Up/Down, Enter: its flows; Esc back)",
        "a  both directions of a conversation as one pair, and back",
        "n  host names on or off",
        "p  pause or resume the display (the capture goes on)",
        "t  drop TCP on or off",
        "u  drop UDP on or off",
        "i  drop ICMP on or off",
        "/  edit the capture filter (Enter applies, Esc leaves it)",
        "?  these keys, or the table again",
    };
    return keys;
}

// Takes the points oldest first. At width 80 the label "Total 1.50 kB/s" has 15 characters, the
// peak takes 16 and a blank 1, which leaves 48 seconds of graph.
std::string GraphLine(const std::vector<std::uint64_t>& points, int width, bool utf8) {
    if (width <= 0)
        return {};
    const std::uint64_t latest = points.empty() ? 0 : points.back();
    std::string label = "Total " + Human(latest, "B/s");
    const std::size_t w = static_cast<std::size_t>(width);
    // Not even a blank and one second fit after the label, so there is no graph. Past this test
    // the room is at least 1.
    if (label.size() + 2 > w)
        return Cut(label, width);
    // The newest seconds that fit after the label (and the peak's, where there is room for it and a few
    // seconds), scaled to the busiest of them.
    constexpr std::size_t kPeakRoom = 16; // " peak 999.9 kB/s"
    const bool withPeak = w >= label.size() + kPeakRoom + 1 + 8;
    const std::size_t room = w - label.size() - 1 - (withPeak ? kPeakRoom : 0);
    const std::size_t bars = std::min(room, points.size());
    const auto from = points.end() - static_cast<std::ptrdiff_t>(bars);
    // The peak of the seconds shown, not of all points; with no bars there is no element to read.
    const std::uint64_t peak = bars ? *std::max_element(from, points.end()) : 0;
    // Padded to the full 16, because room was worked out with that figure and the line has to come
    // out at the full width.
    if (withPeak)
        label += Fit(" peak " + Human(peak, "B/s"), kPeakRoom);
    static constexpr const char* kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                              "\u2585", "\u2586", "\u2587", "\u2588"};
    static constexpr char kPlain[] = {'.', ',', ':', '-', '=', '+', '*', '#'};
    // The blanks go before the bars, so the newest second is at the right edge even while there
    // are few points.
    std::string line = label + std::string(1 + room - bars, ' ');
    // Eighths of the peak, rounded up and counted from 0. With a peak of 1000, 1 gives step 0, 500
    // gives (4000 + 999) / 1000 = 4 and so step 3, and 1000 gives step 7.
    for (auto it = from; it != points.end(); ++it) {
        if (*it == 0 || peak == 0) {
            line += ' ';
            continue;
        }
        // Anything at all is the lowest step; the busiest second the highest.
        const std::size_t step =
            std::min<std::size_t>(static_cast<std::size_t>((*it * 8 + peak - 1) / peak) - 1, 7);
        // A block character is three bytes in UTF-8, so the line can have more bytes than the
        // width and must not go through Cut, which could split one.
        if (utf8)
            line += kBlocks[step];
        else
            line += kPlain[step];
    }
    return line;
}

int TopHeadingsLine(const TopScreen& screen, int height) {
    // The help takes the place of the headings, and below 4 lines there is no table, so no line
    // number can be given.
    if (screen.help || height < 4)
        return -1;
    return screen.rates && height >= 6 ? 2 : 1;
}

// Gives exactly height lines, or none for an empty terminal. What shows depends on the height: 1
// has the header, 2 adds the bottom line, 3 the totals, 4 the headings and then rows, and from 6
// on the graph where rates are on.
std::vector<std::string> LayOutTop(const TopScreen& screen, const std::vector<TopRow>& rows, int width,
                                   int height) {
    std::vector<std::string> lines;
    if (height <= 0 || width <= 0)
        return lines;
    const char* sortName =
        screen.rates && screen.sort == TopSort::Rate ? "2 s rate" : TopSortName(screen.sort);
    std::string header = "ravelink-monitor  " + EscapedCell(screen.adapter) +
                         "  filter: " + (screen.filter.empty() ? "none" : EscapedCell(screen.filter)) + "  " +
                         screen.state + "  sort: " + sortName;
    if (screen.rates) {
        header += ViewWords(screen);
        if (screen.view == TopView::ProgramFlows)
            header += EscapedCell(screen.programName);
    }
    header += screen.paused ? "  PAUSED" : "";
    lines.push_back(Cut(header, width));
    // The filter being edited goes before a message, and a message before the keys.
    // TerminalView::Paint puts the terminal's cursor on the last character of this line, which is
    // the underscore if the line fits.
    std::string bottom = screen.editing            ? "filter: " + EscapedCell(screen.prompt) + "_"
                         : !screen.message.empty() ? screen.message
                         : screen.rates            ? PictureKeysLine(screen)
                                        : "q quit  s sort  n names  p pause  t/u/i drop  / filter  ? keys";
    std::string totals = screen.counter + "     Rate: " + Human(screen.rate, "B/s");
    const bool graph = screen.rates && height >= 6;
    if (graph)
        lines.push_back(GraphLine(screen.graph, width, screen.utf8));
    if (height >= 4) {
        // At height 24 the body is 20 with the graph, one line of headings and 19 rows, and 21
        // without it. TerminalView::RowsShown does the same sum and has to agree.
        const int body = height - 3 - (graph ? 1 : 0); // under the header, over the totals and the bottom
        const Columns c = WidthsFor(width, screen.programs);
        if (screen.help) {
            for (int i = 0; i < body; ++i)
                lines.push_back(Cut(i < static_cast<int>(TopKeys().size())
                                        ? TopKeys()[static_cast<std::size_t>(i)]
                                        : std::string(),
                                    width));
        } else if (screen.rates) {
            PictureRows(screen, rows, width, body, lines);
        } else {
            lines.push_back(
                Cut(RowLine(c, "Source", "Destination", "Proto", "Program", "Bytes", "Rate"), width));
            for (int i = 0; i + 1 < body; ++i) {
                // Empty lines fill the body, so the totals and the bottom line stay at the foot of
                // the screen.
                if (static_cast<std::size_t>(i) >= rows.size()) {
                    lines.emplace_back();
                    continue;
                }
                const TopRow& r = rows[static_cast<std::size_t>(i)];
                lines.push_back(
                    Cut(RowLine(c, Endpoint(r, kSource, kSourcePort),
                                Endpoint(r, kDestination, kDestinationPort), EscapedCell(Cell(r, kProtocol)),
                                EscapedCell(Cell(r, kProgram)), Human(r.bytes, "B"), Human(r.rate, "B/s")),
                        width));
            }
        }
    }
    if (height >= 3)
        lines.push_back(Cut(totals, width));
    if (height >= 2)
        lines.push_back(Cut(bottom, width));
    return lines;
}

// The headings decide how many cells are printed: a row with more loses the rest, one with fewer
// gets empty cells. An empty line ends each block, so a reader can tell where one stops.
std::string TopBlock(const std::vector<std::string>& headings, const std::vector<TopRow>& rows,
                     std::size_t limit, const std::string& counter) {
    std::string text;
    for (std::size_t i = 0; i < headings.size(); ++i)
        text += (i ? "\t" : "") + headings[i];
    text += '\n';
    const std::size_t n = limit ? std::min(limit, rows.size()) : rows.size();
    for (std::size_t r = 0; r < n; ++r) {
        // Escaping turns a tab inside a cell into \009 and a newline into \010, so each row stays
        // one line with the same number of fields.
        for (std::size_t i = 0; i < headings.size(); ++i)
            text += (i ? "\t" : "") + EscapedCell(Cell(rows[r], i));
        text += '\n';
    }
    text += EscapedCell(counter) + "\n\n";
    return text;
}
