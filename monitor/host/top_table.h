// The traffic table as the terminal views show it: the busiest flows first, laid out in lines of a given
// width. Plain text only (no terminal library), so what the views draw is tested without a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class ListViewModel;
}

// One row of the table: its cells as the list view holds them (eight, nine with the Program column) and
// the two figures the views sort by.
struct TopRow {
    std::vector<std::string> cells;
    std::uint64_t bytes = 0;
    std::uint64_t rate = 0; // bytes since the last refresh, which comes once a second
};

enum class TopSort { Rate, Bytes, Source, Destination };
constexpr int kTopSorts = 4;
const char* TopSortName(TopSort sort);
TopSort NextTopSort(TopSort sort);

// The first `limit` rows of the table's list view in `sort`'s order (all when limit is 0), `columns` cells
// each. Only the columns the sort needs are read for every row, the whole row for those taken: a terminal
// shows a screenful of 100 000. The rate is the bytes since the last refresh, a second's worth. Any thread
// (the model locks itself).
std::vector<TopRow> ReadTopRows(const platform::ListViewModel& model, int columns, TopSort sort,
                                std::size_t limit);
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
};

// The screen's lines, `height` of them at most, each at most `width` characters: a header line, the column
// headings, as many rows as fit, then the totals line and the message or prompt line at the bottom.
// Widths shrink from the address columns first; below 40 columns only the addresses and the rate remain.
std::vector<std::string> LayOutTop(const TopScreen& screen, const std::vector<TopRow>& rows, int width,
                                   int height);

// The keys, one per line, as '?' shows them.
const std::vector<std::string>& TopKeys();

// The periodic print: the headings and the first `limit` rows (all when limit is 0) tab-separated with the
// cells escaped as the printed table has them, then the counter line and an empty line.
std::string TopBlock(const std::vector<std::string>& headings, const std::vector<TopRow>& rows,
                     std::size_t limit, const std::string& counter);
