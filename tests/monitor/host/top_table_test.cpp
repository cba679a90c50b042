// The terminal views' table: the busiest first, laid out to the terminal's size, and nothing from the network
// reaching the terminal as it is.
#include "monitor/host/top_table.h"
#include "platform/comctl/listview_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TopRow Row(const std::string& source, const std::string& destination, std::uint64_t bytes, std::uint64_t rate,
           const std::string& program = "") {
    TopRow r;
    r.cells = {source, "1025", destination, "443", "TCP", std::to_string(bytes), "0", std::to_string(rate)};
    if (!program.empty())
        r.cells.push_back(program);
    r.bytes = bytes;
    r.rate = rate;
    return r;
}

std::vector<std::string> Sources(const std::vector<TopRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.cells[0]);
    return out;
}

TEST(TopTable, EachSortPutsItsOrderFirst) {
    const std::vector<TopRow> rows = {Row("10.0.0.3", "10.0.0.9", 500, 10),
                                      Row("10.0.0.1", "10.0.0.7", 9000, 10),
                                      Row("10.0.0.2", "10.0.0.8", 100, 300)};
    struct Case {
        TopSort sort;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {TopSort::Rate, {"10.0.0.2", "10.0.0.1", "10.0.0.3"}}, // equal rates: more bytes first
        {TopSort::Bytes, {"10.0.0.1", "10.0.0.3", "10.0.0.2"}},
        {TopSort::Source, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
        {TopSort::Destination, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}},
    };
    for (const auto& c : cases) {
        auto sorted = rows;
        SortTopRows(sorted, c.sort);
        EXPECT_EQ(Sources(sorted), c.order) << TopSortName(c.sort);
    }
    TopSort s = TopSort::Rate;
    for (int i = 0; i < kTopSorts; ++i)
        s = NextTopSort(s);
    EXPECT_EQ(s, TopSort::Rate) << "s cycles through the four";
}

// A screenful is taken from a big table in the sort's order, with whole rows for those taken only.
TEST(TopTable, TheRowsTakenAreTheBusiestWithTheirCells) {
    platform::ListViewModel model;
    for (int c = 0; c < 8; ++c)
        model.InsertColumn(c, {"c" + std::to_string(c), 50, 0, c});
    const std::uint64_t since[] = {5, 900, 0, 900, 40};
    const std::uint64_t bytes[] = {50, 1000, 70000, 2000, 400};
    for (int i = 0; i < 5; ++i) {
        model.Insert(i, "10.0.0." + std::to_string(i), 0, 0);
        model.SetText(i, 2, "192.0.2." + std::to_string(9 - i));
        model.SetText(i, 5, std::to_string(bytes[i]));
        model.SetText(i, 6, std::to_string(since[i]));
    }
    struct Case {
        TopSort sort;
        std::size_t limit;
        std::vector<std::string> sources;
    };
    const Case cases[] = {
        {TopSort::Rate, 3, {"10.0.0.3", "10.0.0.1", "10.0.0.4"}}, // equal rates: more bytes first
        {TopSort::Bytes, 2, {"10.0.0.2", "10.0.0.3"}},
        {TopSort::Destination, 2, {"10.0.0.4", "10.0.0.3"}},
        {TopSort::Source, 0, {"10.0.0.0", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}},
    };
    for (const auto& c : cases) {
        auto rows = ReadTopRows(model, 8, c.sort, c.limit);
        EXPECT_EQ(Sources(rows), c.sources) << TopSortName(c.sort);
        for (const auto& r : rows)
            EXPECT_EQ(r.cells.size(), 8u);
    }
    auto top = ReadTopRows(model, 9, TopSort::Rate, 1);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].cells[2], "192.0.2.6");
    EXPECT_EQ(top[0].bytes, 2000u);
    EXPECT_EQ(top[0].rate, 900u);
    EXPECT_EQ(top[0].cells.size(), 9u) << "the Program column, empty";
}

TEST(TopTable, TheScreenFitsEverySizeWithItsHeaderRowsAndTotals) {
    std::vector<TopRow> rows;
    for (int i = 0; i < 50; ++i)
        rows.push_back(Row("10.0.0." + std::to_string(i), "192.0.2.1", 1000u * static_cast<unsigned>(i), 0,
                           "curl (42)"));
    TopScreen screen;
    screen.adapter = "veth0";
    screen.filter = "not port 22";
    screen.state = "Capturing";
    screen.counter = "All packets: 7     Total bytes: 1234";
    screen.rate = 1500000;
    screen.programs = true;
    for (auto [width, height] :
         {std::pair{100, 30}, {80, 24}, {60, 20}, {30, 10}, {200, 5}, {10, 3}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        auto lines = LayOutTop(screen, rows, width, height);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(height));
        for (const auto& line : lines)
            EXPECT_LE(line.size(), static_cast<std::size_t>(width)) << line;
        if (height < 4 || width < 60)
            continue;
        EXPECT_EQ(lines[0].rfind("ravelink-monitor  veth0  filter: not port 22", 0), 0u) << lines[0];
        EXPECT_NE(lines[1].find("Source"), std::string::npos);
        EXPECT_NE(lines[2].find("10.0.0.0:1025"), std::string::npos) << lines[2];
        EXPECT_EQ(lines[static_cast<std::size_t>(height) - 2].rfind("All packets: 7", 0), 0u);
        if (width >= 80) {
            EXPECT_NE(lines[1].find("Program"), std::string::npos);
            EXPECT_NE(lines[2].find("curl (42)"), std::string::npos) << lines[2];
            EXPECT_NE(lines[static_cast<std::size_t>(height) - 2].find("Rate: 1.50 MB/s"), std::string::npos);
        }
    }
}

TEST(TopTable, FiguresReadAtAGlanceAndNetworkBytesAreEscaped) {
    TopScreen screen;
    std::vector<TopRow> rows = {Row("evil\x1b[2Jname", "b", 999, 1000),
                                Row("a", "b", 1234567, 12345678901ull)};
    auto lines = LayOutTop(screen, rows, 120, 10);
    EXPECT_NE(lines[2].find("evil\\027[2Jname"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("999 B"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("1.00 kB/s"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("1.23 MB"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("12.3 GB/s"), std::string::npos) << lines[3];
    for (const auto& line : lines)
        for (char c : line)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "a byte the terminal would act on";
}

TEST(TopTable, HelpPromptAndMessageTakeTheirLines) {
    TopScreen screen;
    screen.help = true;
    auto lines = LayOutTop(screen, {Row("a", "b", 1, 1)}, 80, 24);
    EXPECT_EQ(lines[1], TopKeys()[0]);
    screen.help = false;
    screen.editing = true;
    screen.prompt = "tcp port 443";
    EXPECT_EQ(LayOutTop(screen, {}, 80, 24).back(), "filter: tcp port 443_");
    screen.editing = false;
    screen.message = "filter: syntax error";
    EXPECT_EQ(LayOutTop(screen, {}, 80, 24).back(), "filter: syntax error");
}

TEST(TopTable, APrintedBlockHoldsTheBusiestRowsThenTheCounterAndAnEmptyLine) {
    std::vector<TopRow> rows = {Row("x\ty", "b", 5, 50), Row("c", "d", 1, 10)};
    const std::vector<std::string> headings = {"Source",   "Src port", "Destination",   "Dst port",
                                               "Protocol", "Bytes",    "Since refresh", "Bytes/s"};
    EXPECT_EQ(TopBlock(headings, rows, 1, "All packets: 2     Total bytes: 6"),
              "Source\tSrc port\tDestination\tDst port\tProtocol\tBytes\tSince refresh\tBytes/s\n"
              "x\\009y\t1025\tb\t443\tTCP\t5\t0\t50\n"
              "All packets: 2     Total bytes: 6\n\n");
    const std::string all = TopBlock(headings, rows, 0, "c");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
}

} // namespace
