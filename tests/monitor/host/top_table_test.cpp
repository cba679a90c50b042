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
    // Without a program the row has eight cells, not an empty ninth: the same eight that the
    // headings passed to TopBlock name.
    if (!program.empty())
        r.cells.push_back(program);
    r.bytes = bytes;
    r.rate = rate;
    return r;
}

// Reduces rows to their first cell, so that one comparison checks both their order and their
// number.
std::vector<std::string> Sources(const std::vector<TopRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.cells[0]);
    return out;
}

TEST(TopTable, EachSortPutsItsOrderFirst) {
    // The given order, .3 .1 .2, is the answer to none of the cases, so a sort that left the rows
    // alone would fail each of them.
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
        // A fresh copy for each case: sorting the last case's result would let its order decide
        // ties.
        auto sorted = rows;
        SortTopRows(sorted, c.sort);
        EXPECT_EQ(Sources(sorted), c.order) << TopSortName(c.sort);
    }
    // kTopSorts has to match the length of the cycle: with a fifth sort in the cycle and the count
    // still four, this would end one short of Rate.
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
    // Row 2 has the most bytes but none since the refresh, so it leads by Bytes and comes last by
    // Rate. Rows 1 and 3 tie at 900, and row 3 goes first for its 2000 bytes against 1000.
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
    // The limit applies after sorting: the two rows taken by Bytes are the table's top two, not
    // its first two. A limit of 0 takes every row.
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
    // The height is met exactly, with as many lines as the terminal has even at 1x1, while the
    // width is only an upper bound. Bytes can stand for columns here because the text is plain
    // ASCII.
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
        // The counter stands second from the bottom, because the last line belongs to the prompt
        // or a message.
        EXPECT_EQ(lines[static_cast<std::size_t>(height) - 2].rfind("All packets: 7", 0), 0u);
        // At 60 columns neither the Program column nor the total rate beside the counter is
        // required, so a layout may drop them there.
        if (width >= 80) {
            EXPECT_NE(lines[1].find("Program"), std::string::npos);
            EXPECT_NE(lines[2].find("curl (42)"), std::string::npos) << lines[2];
            EXPECT_NE(lines[static_cast<std::size_t>(height) - 2].find("Rate: 1.50 MB/s"), std::string::npos);
        }
    }
}

TEST(TopTable, FiguresReadAtAGlanceAndNetworkBytesAreEscaped) {
    TopScreen screen;
    // Figures keep three significant digits and step up at powers of 1000, not 1024: 999 stays
    // "999 B", 1000 becomes "1.00 kB/s" and 12345678901 becomes "12.3 GB/s". The escape byte 0x1b
    // prints as a backslash and its three-digit decimal value, 027.
    std::vector<TopRow> rows = {Row("evil\x1b[2Jname", "b", 999, 1000),
                                Row("a", "b", 1234567, 12345678901ull)};
    auto lines = LayOutTop(screen, rows, 120, 10);
    EXPECT_NE(lines[2].find("evil\\027[2Jname"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("999 B"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("1.00 kB/s"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("1.23 MB"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("12.3 GB/s"), std::string::npos) << lines[3];
    // Covers whole lines, not only the cell with the escape byte, and holds because utf8 is left
    // unset: block characters in a graph would fall outside this range.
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
    // The prompt's text is still set at this point. The editing flag alone decides whether it is
    // shown, and once it is off the message gets the last line.
    screen.editing = false;
    screen.message = "filter: syntax error";
    EXPECT_EQ(LayOutTop(screen, {}, 80, 24).back(), "filter: syntax error");
}

TEST(TopTable, APrintedBlockHoldsTheBusiestRowsThenTheCounterAndAnEmptyLine) {
    // The rows arrive with the busiest first, since TopBlock takes the first ones as they come and
    // the limit of 1 keeps only "x\ty". Its tab is escaped to \009; left as it is, it would split
    // the cell in two.
    std::vector<TopRow> rows = {Row("x\ty", "b", 5, 50), Row("c", "d", 1, 10)};
    const std::vector<std::string> headings = {"Source",   "Src port", "Destination",   "Dst port",
                                               "Protocol", "Bytes",    "Since refresh", "Bytes/s"};
    EXPECT_EQ(TopBlock(headings, rows, 1, "All packets: 2     Total bytes: 6"),
              "Source\tSrc port\tDestination\tDst port\tProtocol\tBytes\tSince refresh\tBytes/s\n"
              "x\\009y\t1025\tb\t443\tTCP\t5\t0\t50\n"
              "All packets: 2     Total bytes: 6\n\n");
    // A limit of 0 prints both rows, giving five line ends: the headings, two rows, the counter
    // and the empty line that closes the block.
    const std::string all = TopBlock(headings, rows, 0, "c");
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 5);
}

// Characters as the terminal shows them: a block character is three bytes of UTF-8.
std::size_t Shown(const std::string& line) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so counting the others counts
    // characters. U+2588 is E2 96 88: only E2 is counted, giving one.
    return static_cast<std::size_t>(std::count_if(
        line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The 2 s rate doubles as the row's plain rate, so the figure sorted by and the first rate column
// can't differ.
TopRow RatedRow(const std::string& source, std::uint64_t bytes, TopRates rates,
                const std::string& program = "") {
    TopRow r = Row(source, "192.0.2.1", bytes, rates.last2, program);
    r.rates = rates;
    return r;
}

// The rows of each view, as the run gives them: flows from the list view, pairs and programs from its
// picture tables.
TopRow PairRow() {
    TopRow r;
    // Each end's address and port, the protocol, then sent, received, total, and the two
    // directions' rates. The sums hold: 300 + 9000000 is the total 9000300, and 150 + 1500000 is
    // the 2 s rate 1500150.
    r.cells = {"10.0.0.5", "40000", "192.0.2.7", "443", "TCP", "300", "9000000", "9000300", "150", "1500000"};
    r.bytes = 9000300;
    r.rate = 1500150;
    r.rates = {1500150, 900000, 300000};
    return r;
}

TopRow ProgramRow(const std::string& name, std::uint32_t program, std::uint64_t rate) {
    TopRow r;
    r.cells = {name, "3", "1200", "5400000"};
    r.bytes = 5401200;
    r.rate = rate;
    // Halving and quartering give each rate column its own text: 2000000 shows as 2.00M, 1.00M and
    // 500k, so swapped columns would be noticed.
    r.rates = {rate, rate / 2, rate / 4};
    // Zero stands for traffic with no known program, as in the "(no program)" row.
    r.program = program;
    return r;
}

TEST(TopTable, EachViewOfThePictureFitsAndShowsItsColumns) {
    struct Case {
        const char* what;
        TopView view;
        bool programs;
        std::vector<TopRow> rows;
        std::vector<std::string> headings; // all there from 80 columns
        std::vector<std::string> first;    // in the first row's line from 80 columns
    };
    const Case cases[] = {
        {"flows",
         TopView::Flows,
         false,
         {RatedRow("10.0.0.1", 2500000, {1500000, 12345, 512})},
         {"Source", "Destination", "Proto", "Bytes", "2 s", "10 s", "40 s"},
         {"10.0.0.1:1025", "192.0.2.1:443", "TCP", "2.50 MB", "1.50M", "12.3k", "512"}},
        {"flows with programs",
         TopView::Flows,
         true,
         {RatedRow("10.0.0.1", 999, {1000, 0, 0}, "curl (4242)")},
         {"Source", "Destination", "Proto", "Program", "Bytes", "2 s", "10 s", "40 s"},
         {"curl (4242)", "999 B", "1.00k"}},
        {"pairs",
         TopView::Pairs,
         false,
         {PairRow()},
         {"Host A", "Host B", "Proto", "Bytes", "Snd/s", "Rcv/s", "2 s", "10 s", "40 s"},
         {"10.0.0.5:40000", "192.0.2.7:443", "9.00 MB", "150", "1.50M", "900k", "300k"}},
        {"programs",
         TopView::Programs,
         true,
         {ProgramRow("curl (4242)", 1, 2000000), ProgramRow("(no program)", 0, 10)},
         {"Program", "Flows", "Sent", "Recv", "2 s", "10 s", "40 s"},
         {"> curl (4242)", "1.20 kB", "5.40 MB", "2.00M", "1.00M", "500k"}},
    };
    for (const Case& c : cases) {
        TopScreen screen;
        screen.rates = true;
        screen.view = c.view;
        screen.programs = c.programs;
        screen.adapter = "veth0";
        screen.state = "Capturing";
        screen.counter = "All packets: 7     Total bytes: 1234";
        screen.graph = {0, 100, 5000, 100};
        screen.utf8 = true;
        for (auto [width, height] : {std::pair{80, 24}, {100, 30}, {60, 20}, {40, 10}, {20, 5}, {1, 1}}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(width) + "x" + std::to_string(height));
            const auto lines = LayOutTop(screen, c.rows, width, height);
            ASSERT_EQ(lines.size(), static_cast<std::size_t>(height));
            // Widths are counted in characters, because each block character of the graph takes
            // three bytes and a line that fits may be longer than its width in bytes.
            for (const auto& line : lines)
                EXPECT_LE(Shown(line), static_cast<std::size_t>(width)) << line;
            if (width < 80)
                continue;
            EXPECT_EQ(lines[1].rfind("Total ", 0), 0u) << "the graph under the header: " << lines[1];
            ASSERT_EQ(TopHeadingsLine(screen, height), 2);
            for (const auto& h : c.headings)
                EXPECT_NE(lines[2].find(h), std::string::npos) << h << " in " << lines[2];
            for (const auto& cell : c.first)
                EXPECT_NE(lines[3].find(cell), std::string::npos) << cell << " in " << lines[3];
        }
    }
}

TEST(TopTable, TheHeaderNamesTheViewAndTheProgramsCursorStaysInView) {
    TopScreen screen;
    screen.rates = true;
    screen.adapter = "veth0";
    screen.state = "Capturing";
    EXPECT_NE(LayOutTop(screen, {}, 100, 24)[0].find("sort: 2 s rate"), std::string::npos);
    screen.view = TopView::Pairs;
    EXPECT_NE(LayOutTop(screen, {}, 100, 24)[0].find("  pairs"), std::string::npos);
    screen.view = TopView::ProgramFlows;
    screen.programName = "curl (42)";
    EXPECT_NE(LayOutTop(screen, {}, 100, 24)[0].find("flows of curl (42)"), std::string::npos);

    screen.view = TopView::Programs;
    std::vector<TopRow> programs;
    for (std::uint32_t i = 1; i <= 40; ++i)
        programs.push_back(ProgramRow("prog" + std::to_string(i) + " (" + std::to_string(i) + ")", i, 100));
    // The cursor counts from 0 and the names from 1, so 30 is prog31. Of 24 lines, the header,
    // graph, headings, counter and last line take five, leaving 19; the list has to scroll for the
    // row to be seen.
    screen.cursor = 30; // below the 19 lines a 24-line screen has for them
    const auto lines = LayOutTop(screen, programs, 80, 24);
    // Reading l[0] is fine for an empty line too: a std::string gives a null character at its end.
    const auto marked =
        std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l[0] == '>'; });
    EXPECT_EQ(marked, 1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("> prog31 (31)", 0) == 0; }));
}

TEST(TopTable, TheGraphScalesToTheBusiestSecondInPlainOrBlockCharacters) {
    struct Case {
        std::vector<std::uint64_t> points;
        int width;
        bool utf8;
        std::string tail; // the line's last characters
    };
    // The peak fills the bar and the rest are drawn in proportion. With a peak of 8, a 1 gets the
    // lowest mark, a 4 the half-height one and an 8 the full one, while 0 stays blank. The newest
    // second is at the right edge, so the blanks after "#" belong to the graph and must not be
    // trimmed.
    const Case cases[] = {
        {{0, 1, 4, 8}, 60, false, " .-#"}, {{0, 1, 4, 8}, 60, true, " \u2581\u2584\u2588"},
        {{7, 7, 7}, 60, false, "###"}, // steady: every second the busiest
        {{5, 0, 0}, 60, false, "#  "}, // silence after traffic
        {{}, 60, false, "    "},       // nothing yet
    };
    for (const Case& c : cases) {
        const std::string line = GraphLine(c.points, c.width, c.utf8);
        SCOPED_TRACE(line);
        EXPECT_EQ(Shown(line), static_cast<std::size_t>(c.width));
        EXPECT_EQ(line.rfind("Total ", 0), 0u);
        EXPECT_GE(line.size(), c.tail.size());
        // Compared in bytes: the block case's tail is 10 bytes long, one space and three
        // characters of three bytes.
        EXPECT_EQ(line.substr(line.size() - c.tail.size()), c.tail);
    }
    // The newest seconds that fit, the oldest left out; the label gives the latest and the peak.
    std::vector<std::uint64_t> many(300, 1000);
    // The last second is both the latest and the peak, so the label shows 2.00 MB/s twice; it also
    // shows that the oldest seconds are the ones left out.
    many.back() = 2000000;
    const std::string line = GraphLine(many, 80, false);
    EXPECT_EQ(line.size(), 80u);
    EXPECT_NE(line.find("Total 2.00 MB/s"), std::string::npos) << line;
    EXPECT_NE(line.find("peak 2.00 MB/s"), std::string::npos) << line;
    // With no room for bars the line is all ASCII, so its size in bytes equals the width even with
    // utf8 on.
    EXPECT_EQ(GraphLine(many, 10, true).size(), 10u) << "too narrow for the bars: the label, cut";
}

// The terminal's flows sort by the 2 s rate it is given, and a program's flows are those it takes.
TEST(TopTable, RowsReadWithTheirRatesSortByTheTwoSecondOneAndTakeOnlyTheChosen) {
    platform::ListViewModel model;
    for (int c = 0; c < 8; ++c)
        model.InsertColumn(c, {"c" + std::to_string(c), 50, 0, c});
    for (int i = 0; i < 4; ++i) {
        model.Insert(i, "10.0.0." + std::to_string(i), 0, 0);
        model.SetText(i, 5, std::to_string(1000 * (i + 1)));
        model.SetText(i, 6, std::to_string(900 - i)); // since the last refresh: the other order
    }
    const std::vector<TopRates> rates = {{10, 1, 1}, {500, 2, 2}, {0, 3, 3}, {70, 4, 4}};
    TopExtras extras;
    // The extras are indexed by row in the table, not by place in the sorted result. The given
    // rates order the rows 1, 3, 0, 2, where column 6 would give 0, 1, 2, 3.
    extras.rate2 = {10, 500, 0, 70};
    extras.rates = [&rates](std::size_t i) { return rates[i]; };
    auto rows = ReadTopRows(model, 8, TopSort::Rate, 0, &extras);
    EXPECT_EQ(Sources(rows), (std::vector<std::string>{"10.0.0.1", "10.0.0.3", "10.0.0.0", "10.0.0.2"}));
    // The first row of the result is table row 1, so its rates must be entry 1 of the vector. The
    // function holds that vector by reference, so it has to outlive the extras.
    EXPECT_EQ(rows[0].rates.last10, 2u);
    EXPECT_EQ(rows[0].rate, 500u);
    // Keeps table rows 0 and 2 only. By bytes, row 2 with 3000 comes before row 0 with 1000.
    extras.take = {true, false, true, false};
    rows = ReadTopRows(model, 8, TopSort::Bytes, 0, &extras);
    EXPECT_EQ(Sources(rows), (std::vector<std::string>{"10.0.0.2", "10.0.0.0"}));
    EXPECT_EQ(Sources(ReadTopRows(model, 8, TopSort::Rate, 1)), std::vector<std::string>{"10.0.0.0"})
        << "without rates, the bytes since the last refresh as before";
    // These figures run against the cells' 1000 to 4000, so the order of rows 0 and 2, still the
    // only ones taken, turns round.
    extras.bytes = {4, 3, 2, 1}; // given figures sort, the cells' texts are not read for them
    rows = ReadTopRows(model, 8, TopSort::Bytes, 0, &extras);
    EXPECT_EQ(Sources(rows), (std::vector<std::string>{"10.0.0.0", "10.0.0.2"}));
    EXPECT_EQ(rows[0].bytes, 4u);
    EXPECT_EQ(rows[0].cells[5], "1000") << "the cells shown are the table's own";
}

} // namespace
