// A traffic table's per-packet work on the list view at 100, 10 000 and 100 000 rows: find a row by its item
// data and write a cell, and insert and delete a row in the middle, all through window messages. Beside them,
// measured in the same run: the same find as a walk of the rows (what a table without an index costs) and a
// bare hash lookup plus string assignment (the floor).
#include "platform/comctl/commctrl.h"

#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kProbes = 64;

struct Table {
    HWND parent = 0, list = 0;
    std::vector<LPARAM> probes;
};

Table& TableOf(int rows) {
    static std::unordered_map<int, Table> tables;
    Table& t = tables[rows];
    if (!t.list) {
        InitCommonControls();
        t.parent = CreateWindowExA(0, "#32770", "bench", WS_OVERLAPPED, 0, 0, 400, 300, 0, 0, 0, nullptr);
        t.list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 400, 300, t.parent, 0, 0,
                                 nullptr);
        for (int c = 0; c < 8; ++c) {
            LVCOLUMNA column{};
            column.mask = LVCF_TEXT;
            column.pszText = const_cast<LPSTR>("c");
            ListView_InsertColumn(t.list, c, &column);
        }
        for (int i = 0; i < rows; ++i) {
            std::string text = "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = i;
            item.pszText = text.data();
            item.lParam = 0x1000 + i;
            ListView_InsertItem(t.list, &item);
            for (int c = 1; c < 8; ++c)
                ListView_SetItemText(t.list, i, c, "12345");
        }
        for (int k = 0; k < kProbes; ++k)
            t.probes.push_back(0x1000 + static_cast<LPARAM>(static_cast<long long>(k) * rows / kProbes));
    }
    return t;
}

void ListViewFindAndSetCell(benchmark::State& state) {
    Table& t = TableOf(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    unsigned n = 0;
    for (auto _ : state) {
        LVFINDINFOA find{LVFI_PARAM, nullptr, t.probes[k++ % kProbes], {}, 0};
        int index = ListView_FindItem(t.list, -1, &find);
        std::string text = std::to_string(++n);
        ListView_SetItemText(t.list, index, 5, text.c_str());
    }
}

void ListViewInsertDeleteMiddle(benchmark::State& state) {
    Table& t = TableOf(static_cast<int>(state.range(0)));
    int middle = static_cast<int>(state.range(0) / 2);
    for (auto _ : state) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = middle;
        item.pszText = const_cast<LPSTR>("192.168.1.1");
        item.lParam = 7;
        ListView_InsertItem(t.list, &item);
        ListView_DeleteItem(t.list, middle);
    }
}

// Reference: the rows walked in order until the item data matches, then the cell written.
void WalkFindAndSetCell(benchmark::State& state) {
    int rows = static_cast<int>(state.range(0));
    std::vector<LPARAM> params(static_cast<std::size_t>(rows));
    std::vector<std::string> cells(static_cast<std::size_t>(rows), "12345");
    for (int i = 0; i < rows; ++i)
        params[static_cast<std::size_t>(i)] = 0x1000 + i;
    Table& t = TableOf(rows);
    std::size_t k = 0;
    unsigned n = 0;
    for (auto _ : state) {
        LPARAM want = t.probes[k++ % kProbes];
        std::size_t i = 0;
        while (i < params.size() && params[i] != want)
            ++i;
        cells[i] = std::to_string(++n);
        benchmark::DoNotOptimize(cells[i].data());
    }
}

// Floor: a hash lookup and a string assignment, no window message.
void HashFindAndSetCell(benchmark::State& state) {
    int rows = static_cast<int>(state.range(0));
    std::unordered_map<LPARAM, std::string> cells;
    for (int i = 0; i < rows; ++i)
        cells[0x1000 + i] = "12345";
    Table& t = TableOf(rows);
    std::size_t k = 0;
    unsigned n = 0;
    for (auto _ : state) {
        std::string& cell = cells[t.probes[k++ % kProbes]];
        cell = std::to_string(++n);
        benchmark::DoNotOptimize(cell.data());
    }
}

BENCHMARK(ListViewFindAndSetCell)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(WalkFindAndSetCell)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(HashFindAndSetCell)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(ListViewInsertDeleteMiddle)->Arg(100)->Arg(10000)->Arg(100000);

} // namespace

BENCHMARK_MAIN();
