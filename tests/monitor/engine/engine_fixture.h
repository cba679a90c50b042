// A host for the engine on the test's thread: a frame with the eight-column list view and the counter
// window, the settings and lookup tables the traffic table reads, and a clock the test moves.
#pragma once

#include "monitor/engine/traffic_list.h"
#include "platform/comctl/commctrl.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/monitor/engine/packets.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// Shared by every test in the process, so SetUp puts it back to its starting value. It is a global
// because the tick source is a plain function, which cannot carry a fixture pointer.
inline std::atomic<DWORD> g_now{100000};
inline DWORD TestClock() {
    return g_now.load();
}

class EngineFixture : public ::testing::Test {
protected:
    // The order matters: the screen is in place before any window is created, and the list has its
    // columns before the table is given the windows. A failed ASSERT leaves SetUp early, and the
    // test body is then not run.
    void SetUp() override {
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        InitCommonControls();
        frame_ = CreateWindowExA(0, "#32770", "monitor", WS_OVERLAPPED, 0, 0, 600, 400, 0, 0, 0, nullptr);
        ASSERT_NE(frame_, 0u);
        list_ = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 600, 380, frame_, 0, 0,
                                nullptr);
        counter_ = CreateWindowExA(0, WC_STATICA, "", WS_CHILD, 0, 380, 600, 20, frame_, 0, 0, nullptr);
        ASSERT_NE(list_, 0u);
        ASSERT_NE(counter_, 0u);
        for (int i = 0; i < CTrafficList::kColumns; ++i) {
            LVCOLUMNA c{};
            c.mask = LVCF_TEXT;
            std::string name = "c" + std::to_string(i);
            // The list view takes the text during the insert call, so a string local to this loop
            // pass is enough.
            c.pszText = name.data();
            ASSERT_EQ(ListView_InsertColumn(list_, i, &c), i);
        }
        g_now = 100000;
        table_.SetTickSource(&TestClock);
        table_.SetWindows(list_, counter_);
    }
    // The table is a member and outlives this call, so its rows and log are closed while the list
    // window still exists. Destroying the frame destroys its two child windows with it.
    void TearDown() override {
        table_.ClearRows();
        table_.log.CloseLog();
        DestroyWindow(frame_);
        platform::SetScreen(std::make_shared<platform::HeadlessScreen>());
    }

    void Take(const Bytes& packet) { table_.ProcessPacket(packet.data(), static_cast<DWORD>(packet.size())); }

    int Rows() const { return ListView_GetItemCount(list_); }
    // Text longer than 255 characters comes back cut to fit the buffer.
    std::string Cell(int row, int column) const {
        char text[256] = {};
        ListView_GetItemText(list_, row, column, text, sizeof text);
        return text;
    }
    std::vector<std::string> RowTexts(int row) const {
        std::vector<std::string> cells;
        for (int c = 0; c < CTrafficList::kColumns; ++c)
            cells.push_back(Cell(row, c));
        return cells;
    }
    std::string Counter() const {
        char text[300] = {};
        GetWindowTextA(counter_, text, sizeof text);
        return text;
    }
    // Gives the row pointer stored in the item's lParam, or null when the list has no such row.
    // The caller does not own it.
    const TrafficRow* ItemData(int row) const {
        LVITEMA item{};
        item.mask = LVIF_PARAM;
        item.iItem = row;
        if (!ListView_GetItem(list_, &item))
            return nullptr;
        return reinterpret_cast<const TrafficRow*>(item.lParam);
    }

    test_support::TempDir dir_{"monitor-engine"};
    std::shared_ptr<platform::HeadlessScreen> screen_;
    CSettings settings_{""}; // defaults, and nothing written back
    CNSCashe names_;
    CServicesParser services_{""};
    // Takes the three members above, so it must stay declared after them: members are built in
    // declaration order and destroyed in reverse.
    CTrafficList table_{settings_, names_, services_};
    HWND frame_ = 0, list_ = 0, counter_ = 0;
};

} // namespace test_support
