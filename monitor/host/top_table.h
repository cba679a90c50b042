// The traffic table as the terminal views show it: the busiest flows first, laid out in lines of a given
// width. Plain text only (no terminal library), so what the views draw is tested without a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ListViewModel;
}

// Bytes per second over the last 2, 10 and 40 seconds.
struct TopRates {
    std::uint64_t last2 = 0, last10 = 0, last40 = 0;
};

// One row of the table: its cells as the list view holds them (eight, nine with the Program column) and
// the two figures the views sort by. The pairs' and programs' rows have the cells of MonitorRun's
// PairsTable and ProgramsTable instead.
struct TopRow {
    std::vector<std::string> cells;
    std::uint64_t bytes = 0;
    std::uint64_t rate = 0; // bytes since the last refresh, which comes once a second; the 2 s rate where
                            // the row has its rates
    TopRates rates;
    std::uint32_t program = 0; // a programs' row: the program's number (0: the traffic with none)
};

// What the terminal view shows: the flows, one line per program, one program's flows, or the pairs.
enum class TopView { Flows, Programs, ProgramFlows, Pairs };

enum class TopSort { Rate, Bytes, Source, Destination };
constexpr int kTopSorts = 4;
const char* TopSortName(TopSort sort);
TopSort NextTopSort(TopSort sort);

// The first `limit` rows of the table's list view in `sort`'s order (all when limit is 0), `columns` cells
// each. Only the columns the sort needs are read for every row, the whole row for those taken: a terminal
// shows a screenful of 100 000. The rate is the bytes since the last refresh, a second's worth. Any thread
// (the model locks itself).
// With `extras`: each row's rates by its index in the list (the rate it sorts by is then the 2 s one), and
// which rows are taken at all (empty: every row).
struct TopExtras {
    std::vector<std::uint64_t> rate2;           // each row's 2 s rate, which the order goes by
    std::function<TopRates(std::size_t)> rates; // the three rates of a row taken, asked for those alone
    std::vector<std::uint64_t> bytes;           // each row's Bytes figure, as its cell shows it
    std::vector<bool> take;
};
std::vector<TopRow> ReadTopRows(const platform::ListViewModel& model, int columns, TopSort sort,
                                std::size_t limit, const TopExtras* extras = nullptr);
// Busiest first for Rate and Bytes (ties in list order), by the cell's text for Source and Destination.
void SortTopRows(std::vector<TopRow>& rows, TopSort sort);

// A cell as the printed tables and the terminal show it: control characters, bytes above 0x7E and the
// backslash as \DDD (as --show-names prints them), so that a line stays one row and no byte from the
// network reaches a terminal as it is.
void AppendEscaped(std::string& out, std::string_view text);
std::string EscapedCell(const std::string& text);

// What the full-screen view shows beside the rows.
struct TopScreen {
    std::string adapter;
    std::string filter;  // the capture filter, empty for none
    std::string state;   // "Capturing", "Replay read to its end", ...
    std::string counter; // the engine's counter line
    std::uint64_t rate = 0;
    bool programs = false; // the Program column is there
    bool paused = false;
    TopSort sort = TopSort::Rate;
    std::string message; // a line for the person (a refused filter, ...); empty for none
    std::string prompt;  // the capture filter being edited after '/', shown with a cursor; empty: not editing
    bool editing = false;
    bool help = false; // the keys instead of the rows
    // The terminal view's picture: the three rates instead of the one, the view, the programs' cursor, the
    // graph of the total traffic (bytes a second, oldest first) and whether it may use block characters.
    bool rates = false;
    TopView view = TopView::Flows;
    std::size_t cursor = 0;
    std::string programName; // ProgramFlows: whose
    std::vector<std::uint64_t> graph;
    bool utf8 = false;
};

// The screen's lines, `height` of them at most, each at most `width` characters: a header line, the column
// headings, as many rows as fit, then the totals line and the message or prompt line at the bottom.
// Widths shrink from the address columns first; below 40 columns only the addresses and the rate remain.
// With `rates`, the graph's line comes under the header (from 6 lines; block characters count as one
// character each) and the rows are those of `view`: flows and a program's flows with their 2, 10 and
// 40 s rates, pairs with the rates each way and in all, programs with their flows and bytes each way.
std::vector<std::string> LayOutTop(const TopScreen& screen, const std::vector<TopRow>& rows, int width,
                                   int height);

// The keys, one per line, as '?' shows them.
const std::vector<std::string>& TopKeys();
// The line the column headings are on, for the view to set them off; -1: none.
int TopHeadingsLine(const TopScreen& screen, int height);
// The graph's line: the latest and the busiest second, then one character a second, the newest at the
// right, scaled to the busiest shown; plain characters, or block characters with `utf8`.
std::string GraphLine(const std::vector<std::uint64_t>& points, int width, bool utf8);

// The periodic print: the headings and the first `limit` rows (all when limit is 0) tab-separated with the
// cells escaped as the printed table has them, then the counter line and an empty line.
std::string TopBlock(const std::vector<std::string>& headings, const std::vector<TopRow>& rows,
                     std::size_t limit, const std::string& counter);
