/*
 * Checks a report-style list view from two sides: through the window messages a program sends, and
 * through the platform model behind the window. The fixture gives each test a fresh parent and
 * list, so rows, columns and styles don't carry over between tests. The longer tests keep an
 * expected copy in plain vectors and make the same change to both, then compare positions, texts
 * and item data. Others follow the observers, the texts computed from item data, and a second
 * thread whose messages are handled here.
 */
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <random>
#include <thread>

namespace {

class ListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Registers the common control classes; creating the list by WC_LISTVIEWA depends on it.
        InitCommonControls();
        // "#32770" is the system's own dialog class, so the host needs no class or window
        // procedure registered here.
        parent_ = CreateWindowExA(0, "#32770", "host", WS_OVERLAPPED, 0, 0, 400, 300, 0, 0, 0, nullptr);
        ASSERT_NE(parent_, 0u);
        list_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 400, 200,
                                parent_, 0, 0, nullptr);
        ASSERT_NE(list_, 0u);
    }
    // Destroying the parent destroys its child windows too, so the list needs no call of its own.
    void TearDown() override { DestroyWindow(parent_); }

    // Column i is named "c" plus i and is 50 + i wide, so column 1 reads back as "c1" and 51. A
    // failed assertion leaves this helper, not the test that called it.
    void AddColumns(int n) {
        for (int i = 0; i < n; ++i) {
            std::string name = "c" + std::to_string(i);
            LVCOLUMNA c{};
            c.mask = LVCF_TEXT | LVCF_WIDTH;
            c.pszText = name.data();
            c.cx = 50 + i;
            ASSERT_EQ(ListView_InsertColumn(list_, i, &c), i);
        }
    }
    // Returns the index the row landed at, which can differ from the one asked for, or -1 when it
    // was refused. The cast is there because LVITEMA serves reading and writing alike; an insert
    // just reads the text.
    int Insert(int at, const char* text, LPARAM param) {
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = at;
        item.pszText = const_cast<LPSTR>(text);
        item.lParam = param;
        return ListView_InsertItem(list_, &item);
    }
    std::string TextOf(int index, int sub) {
        // The filler shows up in the result if the control writes nothing at all, which an empty
        // start would hide. With 64 bytes, a longer text comes back as its first 63 characters.
        char buffer[64] = "untouched";
        ListView_GetItemText(list_, index, sub, buffer, sizeof buffer);
        return buffer;
    }
    std::vector<std::string> Column0() {
        std::vector<std::string> out;
        for (int i = 0; i < ListView_GetItemCount(list_); ++i)
            out.push_back(TextOf(i, 0));
        return out;
    }

    HWND parent_ = 0, list_ = 0;
};

TEST_F(ListViewTest, ItemsGoWhereAskedAndCarryTheirTextsAndData) {
    AddColumns(3);
    // The rows go b, then a b, then a b d, then a b c d. Index 99 lands at 2, the count at that
    // moment, while a negative index is refused rather than clamped.
    EXPECT_EQ(Insert(0, "b", 2), 0);
    EXPECT_EQ(Insert(0, "a", 1), 0);
    EXPECT_EQ(Insert(99, "d", 4), 2); // past the end appends
    EXPECT_EQ(Insert(2, "c", 3), 2);
    EXPECT_EQ(Insert(-1, "x", 9), -1);
    EXPECT_EQ(Column0(), (std::vector<std::string>{"a", "b", "c", "d"}));

    ListView_SetItemText(list_, 2, 2, "two");
    EXPECT_EQ(TextOf(2, 2), "two");
    EXPECT_EQ(TextOf(2, 1), ""); // never set
    LVITEMA bad{};
    bad.iSubItem = 3; // there is no fourth column
    bad.pszText = const_cast<LPSTR>("no");
    EXPECT_FALSE(SendMessageA(list_, LVM_SETITEMTEXTA, 2, reinterpret_cast<LPARAM>(&bad)));
    // Row 4 is past the last row, 3, so here the row is out of range as well as the sub-item.
    EXPECT_FALSE(SendMessageA(list_, LVM_SETITEMTEXTA, 4, reinterpret_cast<LPARAM>(&bad)));

    char text[4];
    LVITEMA get{};
    get.mask = LVIF_PARAM | LVIF_TEXT;
    get.iItem = 3;
    get.pszText = text;
    get.cchTextMax = 1; // room for the terminator only
    ASSERT_TRUE(ListView_GetItem(list_, &get));
    EXPECT_EQ(get.lParam, 4);
    EXPECT_STREQ(text, "");
    get.iItem = 4;
    EXPECT_FALSE(ListView_GetItem(list_, &get));

    LVITEMA set{};
    set.mask = LVIF_PARAM | LVIF_TEXT;
    set.iItem = 1;
    set.lParam = 20;
    set.pszText = const_cast<LPSTR>("B");
    EXPECT_TRUE(ListView_SetItem(list_, &set));
    EXPECT_EQ(TextOf(1, 0), "B");

    // Three rows are left after this, 0 to 2, so deleting index 3 has to fail.
    EXPECT_TRUE(ListView_DeleteItem(list_, 0));
    EXPECT_FALSE(ListView_DeleteItem(list_, 3));
    EXPECT_EQ(Column0(), (std::vector<std::string>{"B", "c", "d"}));
    EXPECT_EQ(TextOf(1, 2), "two"); // sub-items move with their row

    LVFINDINFOA find{};
    find.flags = LVFI_PARAM;
    find.lParam = 20;
    // A search starts after the row given, so -1 takes in row 0. Starting at 0 passes over the
    // match in row 0 itself, and finding it then takes LVFI_WRAP.
    EXPECT_EQ(ListView_FindItem(list_, -1, &find), 0);
    EXPECT_EQ(ListView_FindItem(list_, 0, &find), -1); // only rows after the start
    find.flags = LVFI_PARAM | LVFI_WRAP;
    EXPECT_EQ(ListView_FindItem(list_, 0, &find), 0);
    find.lParam = 2; // changed to 20 above
    EXPECT_EQ(ListView_FindItem(list_, -1, &find), -1);
    find.flags = LVFI_STRING;
    // Text search ignores case: "C" finds the row "c", at index 1 of B, c, d.
    find.psz = "C";
    EXPECT_EQ(ListView_FindItem(list_, -1, &find), 1);

    EXPECT_TRUE(ListView_DeleteAllItems(list_));
    EXPECT_EQ(ListView_GetItemCount(list_), 0);
    EXPECT_EQ(TextOf(0, 0), "");
}

TEST_F(ListViewTest, ColumnsAndStylesReadBackAsSet) {
    AddColumns(2);
    char name[8];
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = name;
    c.cchTextMax = sizeof name;
    ASSERT_TRUE(ListView_GetColumn(list_, 1, &c));
    EXPECT_STREQ(name, "c1");
    EXPECT_EQ(c.cx, 51);
    EXPECT_EQ(c.iSubItem, 1);
    EXPECT_TRUE(ListView_SetColumnWidth(list_, 0, 120));
    EXPECT_EQ(ListView_GetColumnWidth(list_, 0), 120);
    EXPECT_FALSE(ListView_GetColumn(list_, 2, &c));
    EXPECT_TRUE(ListView_DeleteColumn(list_, 0));
    EXPECT_EQ(platform::ListViewOf(list_)->Columns().size(), 1u);

    // The call returns the style that stood before it, 0 for a new list. This macro sends no mask,
    // so the value replaces the whole extended style.
    EXPECT_EQ(ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT), 0u);
    // With a mask, just the masked bits change: grid lines are added and full-row select stays.
    // The result is again the former style.
    EXPECT_EQ(SendMessageA(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES, LVS_EX_GRIDLINES),
              static_cast<LRESULT>(LVS_EX_FULLROWSELECT));
    EXPECT_EQ(ListView_GetExtendedListViewStyle(list_), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);

    Insert(0, "a", 0);
    Insert(1, "b", 0);
    Insert(2, "c", 0);
    // The list wasn't created with LVS_SINGLESEL, so selecting row 0 next leaves row 2 selected
    // and the count is 2. LVNI_SELECTED then steps from -1 to 0 and from 0 to 2.
    ListView_SetItemState(list_, 2, LVIS_SELECTED, LVIS_SELECTED);
    ListView_SetItemState(list_, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(ListView_GetSelectedCount(list_), 2u);
    EXPECT_EQ(ListView_GetNextItem(list_, -1, LVNI_SELECTED), 0);
    EXPECT_EQ(ListView_GetNextItem(list_, 0, LVNI_SELECTED), 2);
    EXPECT_EQ(ListView_GetNextItem(list_, -1, LVNI_FOCUSED), 0);
    EXPECT_EQ(ListView_GetItemState(list_, 0, LVIS_FOCUSED), LVIS_FOCUSED);
}

// Inserts and deletes at random places across many block splits and merges, checked against a plain vector.
TEST_F(ListViewTest, RandomInsertsAndDeletesKeepOrderAndItemDataLookup) {
    // A fixed seed makes the sequence the same on each run, so a failing step can be reached
    // again.
    std::mt19937 random(12);
    std::vector<LPARAM> expected;
    LPARAM next = 1;
    for (int step = 0; step < 30000; ++step) {
        int count = static_cast<int>(expected.size());
        // Below 200 rows the step inserts, so a delete has a row to take. Up to step 20000 about
        // 70 in 100 steps insert, a net gain of some 0.4 rows a step, or about 8000 rows. After
        // that 25 in 100 insert, and the list shrinks to roughly 3000, which exercises growth and
        // shrinkage alike.
        bool insert = count < 200 || random() % 100 < (step < 20000 ? 70 : 25);
        if (insert) {
            // Counting one place beyond the last row lets an append come up too, and keeps the
            // divisor at 1 for the empty list.
            int at = static_cast<int>(random() % static_cast<unsigned>(count + 1));
            // The data values are not reused, so a lookup has one right row, and the row's text is
            // the same number in decimal.
            LPARAM param = next++;
            ASSERT_EQ(Insert(at, std::to_string(param).c_str(), param), at);
            expected.insert(expected.begin() + at, param);
        } else {
            int at = static_cast<int>(random() % static_cast<unsigned>(count));
            ASSERT_TRUE(ListView_DeleteItem(list_, at));
            expected.erase(expected.begin() + at);
        }
        // Looks a row up while changes are still going on, so an index that falls behind the
        // inserts and deletes is caught near the step that broke it, not just at the end.
        if (step % 997 == 0 && !expected.empty()) {
            int probe = static_cast<int>(random() % expected.size());
            LVFINDINFOA find{LVFI_PARAM, nullptr, expected[static_cast<std::size_t>(probe)], {}, 0};
            ASSERT_EQ(ListView_FindItem(list_, -1, &find), probe) << "step " << step;
        }
    }
    ASSERT_EQ(ListView_GetItemCount(list_), static_cast<int>(expected.size()));
    auto model = platform::ListViewOf(list_);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(model->Param(static_cast<int>(i)), expected[i]) << i;
        LVFINDINFOA find{LVFI_PARAM, nullptr, expected[i], {}, 0};
        ASSERT_EQ(ListView_FindItem(list_, -1, &find), static_cast<int>(i));
    }
    // Ten rows are asked for with three left, so the answer has to stop at the end of the list.
    auto rows = model->Rows(static_cast<int>(expected.size()) - 3, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][0], std::to_string(expected.back()));
}

// A row keeps its texts packed together: texts that grow, shrink, go empty or pass the length that needs a
// longer length field, set in any order, must leave every other sub-item of the row and its neighbours
// intact.
TEST_F(ListViewTest, TextsOfAnyLengthSetInAnyOrderReadBackExactly) {
    constexpr int kColumns = 10, kRows = 5;
    AddColumns(kColumns);
    std::vector<std::vector<std::string>> expected(kRows);
    for (int r = 0; r < kRows; ++r) {
        ASSERT_EQ(Insert(r, "", r + 1), r);
        expected[static_cast<std::size_t>(r)].assign(kColumns, "");
    }
    // Neighbouring lengths such as 15 and 16, 87 and 88, or 254 to 256 catch a mistake of one at a
    // boundary. 255 is the largest count one byte holds, and 70000 doesn't fit in 16 bits.
    const std::size_t lengths[] = {0, 1, 15, 16, 87, 88, 100, 254, 255, 256, 1000, 70000};
    std::mt19937 random(5);
    auto model = platform::ListViewOf(list_);
    for (int step = 0; step < 3000; ++step) {
        int r = static_cast<int>(random() % kRows), c = static_cast<int>(random() % kColumns);
        // The letter changes with the step, so leftovers of an earlier text stand out, and the
        // closing '#' shows a text that was cut or shifted. The empty text is skipped because
        // back() on it is undefined.
        std::string text(lengths[random() % std::size(lengths)], static_cast<char>('a' + step % 26));
        if (!text.empty())
            text.back() = '#';
        ASSERT_TRUE(model->SetText(r, c, text));
        expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = text;
        // Reads a cell picked apart from the one just written, so damage done to another sub-item
        // or row shows up soon after the write that caused it.
        int pr = static_cast<int>(random() % kRows), pc = static_cast<int>(random() % kColumns);
        ASSERT_EQ(model->Text(pr, pc), expected[static_cast<std::size_t>(pr)][static_cast<std::size_t>(pc)])
            << "step " << step;
    }
    for (int r = 0; r < kRows; ++r) {
        auto rows = model->Rows(r, 1);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], expected[static_cast<std::size_t>(r)]) << r;
        auto& last = expected[static_cast<std::size_t>(r)][kColumns - 1];
        // The message path goes through the 64-byte buffer, so a long text is compared by its
        // first 63 characters. substr leaves shorter ones whole.
        EXPECT_EQ(TextOf(r, kColumns - 1), last.substr(0, 63));
    }
    // A new row reads only the sub-items set so far.
    ASSERT_EQ(Insert(kRows, "first", 0), kRows);
    ASSERT_TRUE(model->SetText(kRows, 3, "fourth"));
    // The row comes back with four cells although the list has ten columns: it ends at the last
    // sub-item set, with the gaps as empty strings. Asking for sub-item 7 alone gives an empty
    // text too.
    EXPECT_EQ(model->Rows(kRows, 1)[0], (std::vector<std::string>{"first", "", "", "fourth"}));
    EXPECT_EQ(model->Text(kRows, 7), "");
}

// The item-data index is built on the first search; changes before and after it must all be seen.
TEST_F(ListViewTest, ItemDataSearchSeesChangesMadeBeforeAndAfterTheFirstSearch) {
    for (int i = 0; i < 6; ++i)
        Insert(i, "r", 10 + i);
    ListView_DeleteItem(list_, 0); // 11..15
    auto model = platform::ListViewOf(list_);
    // This replaces 13 before the first search, so that search must miss 13 and find 99 in its
    // place at row 2.
    ASSERT_TRUE(model->SetParam(2, 99)); // 11 12 99 14 15
    EXPECT_EQ(model->FindParam(-1, 13, false), -1);
    EXPECT_EQ(model->FindParam(-1, 99, false), 2);
    EXPECT_EQ(model->FindParam(-1, 15, false), 4);
    Insert(0, "r", 15); // 15 11 12 99 14 15
    // Row 3 held 99, so 99 is gone and 11 stands in rows 1 and 3. Deleting row 1 then takes the
    // first of them, and the other moves up to row 2.
    ASSERT_TRUE(model->SetParam(3, 11));
    ListView_DeleteItem(list_, 1); // 15 12 11 14 15
    EXPECT_EQ(model->FindParam(-1, 15, false), 0);
    EXPECT_EQ(model->FindParam(0, 15, false), 4);
    EXPECT_EQ(model->FindParam(-1, 11, false), 2);
    EXPECT_EQ(model->FindParam(-1, 99, false), -1);
    // Clearing must empty the index as well: 12 was at row 1 until now, and the 12 inserted
    // afterwards must be found at its new place, row 0.
    ListView_DeleteAllItems(list_);
    EXPECT_EQ(model->FindParam(-1, 12, false), -1);
    Insert(0, "r", 12);
    EXPECT_EQ(model->FindParam(-1, 12, false), 0);
}

TEST_F(ListViewTest, SameItemDataFindsTheFirstRowFromTheStart) {
    Insert(0, "a", 7);
    Insert(1, "b", 8);
    Insert(2, "c", 7);
    LVFINDINFOA find{LVFI_PARAM, nullptr, 7, {}, 0};
    EXPECT_EQ(ListView_FindItem(list_, -1, &find), 0);
    EXPECT_EQ(ListView_FindItem(list_, 0, &find), 2);
    // Leaves 8 and 7, so the duplicate that was second is now the first match, and its index has
    // moved from 2 to 1.
    ListView_DeleteItem(list_, 0);
    EXPECT_EQ(ListView_FindItem(list_, -1, &find), 1);
}

TEST_F(ListViewTest, ObserversHearEveryChangeAndCanReadTheState) {
    AddColumns(2);
    auto model = platform::ListViewOf(list_);
    ASSERT_TRUE(model);
    // The parent is a window but not a list view, so there is no model to give.
    EXPECT_FALSE(platform::ListViewOf(parent_));
    std::vector<std::string> heard;
    int id = model->AddObserver([&](const platform::ListViewChange& change) {
        using K = platform::ListViewChange::Kind;
        switch (change.kind) {
        case K::Inserted:
            // The observer runs once the row is in place, so it can read the new text from the
            // model.
            heard.push_back("+" + std::to_string(change.index) + " " + model->Text(change.index, 0));
            break;
        case K::Deleted:
            // The row has already left the count, so 1 is added back: deleting one of two rows
            // leaves 1 and is recorded as "of 2".
            heard.push_back("-" + std::to_string(change.index) + " of " + std::to_string(model->Count() + 1));
            break;
        case K::Text:
            heard.push_back("t" + std::to_string(change.index) + "." + std::to_string(change.subItem) + " " +
                            model->Text(change.index, change.subItem));
            break;
        case K::Cleared:
            heard.push_back("clear");
            break;
        case K::Destroyed:
            heard.push_back("gone");
            break;
        default:
            // A kind not named above still leaves an entry, which makes the final comparison fail
            // instead of passing unnoticed.
            heard.push_back("other");
        }
    });
    Insert(0, "a", 1);
    Insert(0, "b", 2);
    ListView_SetItemText(list_, 1, 1, "x");
    ListView_DeleteItem(list_, 0);
    ListView_DeleteAllItems(list_);
    auto version = model->Version();
    ListView_SetItemText(list_, 5, 1, "nowhere"); // fails: no change, nothing heard
    EXPECT_EQ(model->Version(), version);
    // Destroying the window is told to observers as a last change. The handle then leads to no
    // model, but the pointer taken earlier still serves to remove the observer.
    DestroyWindow(list_);
    EXPECT_EQ(heard, (std::vector<std::string>{"+0 a", "+0 b", "t1.1 x", "-0 of 2", "clear", "gone"}));
    EXPECT_FALSE(platform::ListViewOf(list_));
    model->RemoveObserver(id);
}

// A sub-item with a text source is read from the rows' item data by every reader, tells its observers of
// TextsChanged without a row, and keeps what the source last gave when the source goes.
TEST_F(ListViewTest, ASourcedSubItemIsReadFromItemDataWhenAsked) {
    AddColumns(4);
    // Each row's item data is the address of one of these numbers, so the source reads their
    // current values and the array must outlive the reads. 4000000000 is above the signed 32-bit
    // range.
    std::uint32_t values[] = {7, 4000000000u, 12};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Insert(i, ("r" + std::to_string(i)).c_str(), reinterpret_cast<LPARAM>(&values[i])), i);
    ListView_SetItemText(list_, 1, 2, const_cast<LPSTR>("kept"));
    ListView_SetItemText(list_, 1, 3, const_cast<LPSTR>("last"));
    auto model = platform::ListViewOf(list_);
    std::vector<platform::ListViewChange> heard;
    int id = model->AddObserver([&](const platform::ListViewChange& c) { heard.push_back(c); });
    // The source gets a row's item data and a buffer, writes no more than the size given and
    // returns the length written, without a terminator.
    model->SetTextSource(2, [](LPARAM param, char* out, std::size_t size) {
        std::string text = "v" + std::to_string(*reinterpret_cast<std::uint32_t*>(param));
        std::size_t n = std::min(text.size(), size);
        std::memcpy(out, text.data(), n);
        return n;
    });
    // The model can't see this write to memory outside it; TextsChanged is how it is told that the
    // column reads differently now.
    values[0] = 8;
    std::uint64_t version = model->Version();
    model->TextsChanged(2);
    EXPECT_EQ(model->Version(), version + 1);
    // One change came from setting the source and one from TextsChanged. The second names sub-item
    // 2 and has -1 for the row, since it concerns the whole column.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].kind, platform::ListViewChange::Kind::Text);
    EXPECT_EQ(heard[1].index, -1);
    EXPECT_EQ(heard[1].subItem, 2);

    EXPECT_EQ(TextOf(0, 2), "v8");
    EXPECT_EQ(TextOf(1, 2), "v4000000000") << "the stored text gives way to the source";
    EXPECT_EQ(model->Text(2, 2), "v12");
    EXPECT_EQ(model->ColumnTexts(2), (std::vector<std::string>{"v8", "v4000000000", "v12"}));
    auto rows = model->Rows(0, 3);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"r0", "", "v8"})) << "short rows reach the sourced sub-item";
    EXPECT_EQ(rows[1], (std::vector<std::string>{"r1", "", "v4000000000", "last"}));
    std::vector<std::string> cells;
    // Five rows are asked for from row 1 and two exist, so the callback runs ten times: two rows
    // of five sub-items, the fifth beyond the list's four columns and empty.
    model->ReadRows(1, 5, 5, [&](int subItem, std::string_view text) {
        cells.push_back(std::to_string(subItem) + ":" + std::string(text));
    });
    EXPECT_EQ(cells, (std::vector<std::string>{"0:r1", "1:", "2:v4000000000", "3:last", "4:", "0:r2",
                                               "1:", "2:v12", "3:", "4:"}))
        << "without copies: the rows there are, padded to the sub-items asked for, sources included";
    cells.clear();
    model->ReadRows(3, 1, 4, [&](int, std::string_view) { cells.emplace_back(); });
    EXPECT_TRUE(cells.empty()) << "past the end";
    char small[4];
    LVITEMA item{};
    item.iSubItem = 2;
    item.pszText = small;
    item.cchTextMax = sizeof small;
    // Four bytes hold three characters and the terminator, so "v4000000000" is cut to "v40", and
    // the returned length, 3, leaves the terminator out.
    EXPECT_EQ(SendMessageA(list_, LVM_GETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&item)), 3);
    EXPECT_STREQ(small, "v40");

    model->SetTextSource(3, [](LPARAM param, char* out, std::size_t) {
        out[0] = static_cast<char>('a' + *reinterpret_cast<std::uint32_t*>(param) % 26);
        return std::size_t{1};
    });
    // Row 0 holds 8, and 'a' + 8 is "i". The row now reaches sub-item 3, which had no text of its
    // own here.
    EXPECT_EQ(model->Rows(0, 1)[0], (std::vector<std::string>{"r0", "", "v8", "i"}))
        << "two sourced sub-items";
    // Removing a source writes its latest texts into the rows. Row 2 holds 12, which gives "m"; in
    // row 1, 4000000000 % 26 is 22, so "w" takes the place of the stored "last".
    model->SetTextSource(3, nullptr);
    EXPECT_EQ(TextOf(2, 3), "m") << "one source goes, its last texts stay";
    EXPECT_EQ(TextOf(2, 2), "v12") << "the other stays";

    // Sub-item -1 drops the source that is still set. The value changes to 9 after that, so "v8"
    // shows that reads no longer go to the item data.
    model->SetTextSource(-1, nullptr);
    values[0] = 9;
    EXPECT_EQ(TextOf(0, 2), "v8") << "the last texts stay the rows' own";
    EXPECT_EQ(TextOf(1, 3), "w");
    model->RemoveObserver(id);
}

TEST_F(ListViewTest, BadArgumentsFailWithoutTouchingTheRows) {
    Insert(0, "a", 1);
    EXPECT_EQ(SendMessageA(list_, LVM_INSERTITEMA, 0, 0), -1);
    LVITEMA sub{};
    sub.iSubItem = 1; // items are inserted by their first column only
    EXPECT_EQ(ListView_InsertItem(list_, &sub), -1);
    LVITEMA callback{};
    callback.mask = LVIF_TEXT;
    // The pointer value -1 is LPSTR_TEXTCALLBACK, a request to ask the parent for the text later.
    // It must be refused, not read as an address.
    callback.pszText = reinterpret_cast<LPSTR>(static_cast<std::intptr_t>(-1));
    EXPECT_EQ(ListView_InsertItem(list_, &callback), -1);
    EXPECT_EQ(SendMessageA(list_, LVM_GETITEMTEXTA, 0, 0), 0);
    EXPECT_EQ(SendMessageA(list_, LVM_FINDITEMA, static_cast<WPARAM>(-1), 0), -1);
    EXPECT_EQ(SendMessageA(list_, LVM_INSERTCOLUMNA, 0, 0), -1);
    EXPECT_EQ(ListView_GetItemCount(list_), 1);
    EXPECT_EQ(TextOf(0, 0), "a");
}

// The capture side of a monitor: another thread fills the table and the counter through messages handled by
// the window's own thread.
TEST_F(ListViewTest, AnotherThreadFillsTheTableAndTheCounterThroughMessages) {
    AddColumns(2);
    HWND counter = CreateWindowExA(0, WC_STATICA, "", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 210, 400, 20,
                                   parent_, 0, 0, nullptr);
    ASSERT_NE(counter, 0u);
    std::atomic<bool> done{false};
    // Taken here because inside the lambda the call would give the capture thread's id.
    DWORD owner = GetCurrentThreadId();
    std::thread capture([&] {
        for (int i = 0; i < 500; ++i) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            // The count can serve as the append position because no other thread adds rows
            // meanwhile. SendMessageA returns after the owner has handled the message, so the
            // local strings stay valid as long as they are needed.
            item.iItem = ListView_GetItemCount(list_);
            std::string text = std::to_string(i);
            item.pszText = text.data();
            item.lParam = i;
            int at = ListView_InsertItem(list_, &item);
            ListView_SetItemText(list_, at, 1, "n");
            std::string line = "All packets: " + std::to_string(i + 1);
            SendMessageA(counter, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(line.c_str()));
        }
        // The flag is set before the wake-up is posted. The other way round, the loop could take
        // the message, still see done as false and wait in GetMessageA for good.
        done = true;
        PostThreadMessageA(owner, WM_NULL, 0, 0);
    });
    MSG msg;
    // Messages sent from the capture thread are handled inside GetMessageA, so this loop is what
    // lets that thread go on.
    while (!done && GetMessageA(&msg, 0, 0, 0))
        DispatchMessageA(&msg);
    // Joining before the loop would deadlock: this thread would wait for the capture thread, and
    // that one for an answer to its message.
    capture.join();
    EXPECT_EQ(ListView_GetItemCount(list_), 500);
    EXPECT_EQ(TextOf(499, 0), "499");
    EXPECT_EQ(TextOf(499, 1), "n");
    char text[64];
    GetWindowTextA(counter, text, sizeof text);
    EXPECT_STREQ(text, "All packets: 500");
}

} // namespace
