#include "monitor/host/top_table.h"

#include "platform/comctl/listview_model.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

// The list view's columns.
constexpr std::size_t kSource = 0, kSourcePort = 1, kDestination = 2, kDestinationPort = 3, kProtocol = 4,
                      kBytes = 5, kSinceRefresh = 6, kProgram = 8;

std::uint64_t Number(const std::string& text) {
    std::uint64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

const std::string& Cell(const TopRow& row, std::size_t i) {
    static const std::string empty;
    return i < row.cells.size() ? row.cells[i] : empty;
}

// 999 B, 1.5 kB, 12.3 MB, 1.07 GB: three figures at most, so a column stays narrow.
std::string Human(std::uint64_t value, const char* unit) {
    static constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P"};
    double v = static_cast<double>(value);
    std::size_t prefix = 0;
    while (v >= 999.5 && prefix + 1 < std::size(kPrefixes)) {
        v /= 1000;
        ++prefix;
    }
    char text[32];
    if (prefix == 0)
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(value), unit);
    else
        std::snprintf(text, sizeof text,
                      v < 9.995   ? "%.2f %s%s"
                      : v < 99.95 ? "%.1f %s%s"
                                  : "%.0f %s%s",
                      v, kPrefixes[prefix], unit);
    return text;
}

// text cut or padded to exactly width characters; numbers go to the right.
std::string Fit(const std::string& text, std::size_t width, bool right = false) {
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
        return w > fixed ? (w - fixed) / 2 : 1;
    };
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

std::string Endpoint(const TopRow& row, std::size_t address, std::size_t port) {
    std::string text = EscapedCell(Cell(row, address));
    const std::string& p = Cell(row, port);
    if (!p.empty() && p != "0")
        text += ':' + EscapedCell(p);
    return text;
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
    return static_cast<TopSort>((static_cast<int>(sort) + 1) % kTopSorts);
}

std::vector<TopRow> ReadTopRows(const platform::ListViewModel& model, int columns, TopSort sort,
                                std::size_t limit) {
    const std::vector<std::string> bytes = model.ColumnTexts(static_cast<int>(kBytes));
    const std::vector<std::string> since = model.ColumnTexts(static_cast<int>(kSinceRefresh));
    std::vector<std::string> names;
    if (sort == TopSort::Source || sort == TopSort::Destination)
        names = model.ColumnTexts(static_cast<int>(sort == TopSort::Source ? kSource : kDestination));
    struct Item {
        int index;
        std::uint64_t bytes, rate;
    };
    std::vector<Item> items(std::min(bytes.size(), since.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = {static_cast<int>(i), Number(bytes[i]), Number(since[i])};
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
    const std::size_t taken = limit ? std::min(limit, items.size()) : items.size();
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(taken), items.end(), before);
    std::vector<TopRow> rows;
    rows.reserve(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        std::vector<std::vector<std::string>> cells = model.Rows(items[i].index, 1);
        TopRow row;
        if (!cells.empty())
            row.cells = std::move(cells[0]);
        row.cells.resize(static_cast<std::size_t>(std::max(columns, 0)));
        row.bytes = items[i].bytes;
        row.rate = items[i].rate;
        rows.push_back(std::move(row));
    }
    return rows;
}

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
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            out.append(text.data() + plain, i - plain);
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
        "s  sort by rate, bytes, source, destination",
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

std::vector<std::string> LayOutTop(const TopScreen& screen, const std::vector<TopRow>& rows, int width,
                                   int height) {
    std::vector<std::string> lines;
    if (height <= 0 || width <= 0)
        return lines;
    std::string header = "ravelink-monitor  " + EscapedCell(screen.adapter) +
                         "  filter: " + (screen.filter.empty() ? "none" : EscapedCell(screen.filter)) + "  " +
                         screen.state + "  sort: " + TopSortName(screen.sort) +
                         (screen.paused ? "  PAUSED" : "");
    lines.push_back(Cut(header, width));
    std::string bottom = screen.editing ? "filter: " + EscapedCell(screen.prompt) + "_"
                         : !screen.message.empty()
                             ? screen.message
                             : "q quit  s sort  n names  p pause  t/u/i drop  / filter  ? keys";
    std::string totals = screen.counter + "     Rate: " + Human(screen.rate, "B/s");
    if (height >= 4) {
        const int body = height - 3; // under the header, over the totals and the bottom line
        const Columns c = WidthsFor(width, screen.programs);
        if (screen.help) {
            for (int i = 0; i < body; ++i)
                lines.push_back(Cut(i < static_cast<int>(TopKeys().size())
                                        ? TopKeys()[static_cast<std::size_t>(i)]
                                        : std::string(),
                                    width));
        } else {
            lines.push_back(
                Cut(RowLine(c, "Source", "Destination", "Proto", "Program", "Bytes", "Rate"), width));
            for (int i = 0; i + 1 < body; ++i) {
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

std::string TopBlock(const std::vector<std::string>& headings, const std::vector<TopRow>& rows,
                     std::size_t limit, const std::string& counter) {
    std::string text;
    for (std::size_t i = 0; i < headings.size(); ++i)
        text += (i ? "\t" : "") + headings[i];
    text += '\n';
    const std::size_t n = limit ? std::min(limit, rows.size()) : rows.size();
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t i = 0; i < headings.size(); ++i)
            text += (i ? "\t" : "") + EscapedCell(Cell(rows[r], i));
        text += '\n';
    }
    text += EscapedCell(counter) + "\n\n";
    return text;
}
