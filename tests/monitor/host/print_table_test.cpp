// The printed table: every row in list order across the pieces it is read and written in, cells escaped so
// that a line stays one row of eight tab-separated cells.
#include "monitor/host/monitor_window.h"
#include "platform/comctl/commctrl.h"
#include "platform/user/user.h"
#include "tests/monitor/host/window_parts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

void SetCell(HWND listView, int row, int column, const std::string& text) {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text.c_str());
    ::SendMessageA(listView, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

TEST(PrintTable, EveryRowInOrderWithCellsEscaped) {
    test_support::TempDir dir{"print-table"};
    test_support::MonitorWindowParts parts(dir.File("monitor.ini"));
    auto& window = parts.window;
    ASSERT_TRUE(window.Create(false));
    HWND listView = window.ListView();

    // More rows than are read at once and than fit in one write; every fifth row has odd bytes in it.
    constexpr int kRows = 3000;
    std::string expected =
        "Source\tSrc port\tDestination\tDst port\tProtocol\tBytes\tSince refresh\tBytes/s\n";
    for (int row = 0; row < kRows; ++row) {
        std::string source = "10.0." + std::to_string(row / 256) + "." + std::to_string(row % 256);
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = source.data();
        ASSERT_EQ(::SendMessageA(listView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)), row);
        expected += source + '\t' + std::to_string(row) + '\t';
        SetCell(listView, row, 1, std::to_string(row));
        if (row % 5 == 0) {
            SetCell(listView, row, 2, "a\tb\\c\nd\x01\x7f\xc3\xa9");
            expected += "a\\009b\\092c\\010d\\001\\127\\195\\169";
        }
        expected += "\t\t\t\t\t\n"; // sub-items never set print empty
    }
    expected += "All packets: 0     Total bytes: 0\n"; // the counter before the first packet

    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    window.PrintTable(out);
    std::string printed(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(printed.data(), 1, printed.size(), out), printed.size());
    std::fclose(out);
    EXPECT_EQ(printed, expected);
}

} // namespace
