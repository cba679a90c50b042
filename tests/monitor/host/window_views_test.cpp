// The window's views beyond the Parts' table: the Rates box with its INI key and four columns, the pairs and
// programs in the second list view, the graph's points and its scale. The table is fed on the test's thread,
// which is the window's, at capture times the test gives, so every figure is known.
#include "monitor/host/monitor_window.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/display/graph_mirror.h"
#include "platform/display/publisher.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/monitor/engine/packets.h"
#include "tests/monitor/host/window_parts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <sstream>

using namespace test_support;

namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000; // the start of a 2 s slot
constexpr UINT_PTR kRefreshTimer = 1;            // the run's once-a-second refresh
constexpr UINT_PTR kTickTimer = 4;               // the run's tick, on which the window follows selections

HWND Child(HWND frame, WORD id) {
    struct Find {
        WORD id;
        HWND found;
    } find{id, 0};
    ::EnumChildWindows(
        frame,
        [](HWND h, LPARAM p) {
            auto* f = reinterpret_cast<Find*>(p);
            if (::GetWindowLongPtrA(h, GWLP_ID) == f->id)
                f->found = h;
            return f->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Shown in its frame (the frame itself is not on screen in these tests).
bool Shown(HWND h) {
    return (static_cast<DWORD>(::GetWindowLongPtrA(h, GWL_STYLE)) & WS_VISIBLE) != 0;
}

class WindowViewsTest : public testing::Test {
protected:
    void SetUp() override {
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
    }
    void TearDown() override { platform::SetScreen(nullptr); }

    std::unique_ptr<MonitorWindowParts> Open(const std::string& ini) {
        test_support::WriteFile(dir_.File("monitor.ini"), ini);
        auto parts = std::make_unique<MonitorWindowParts>(dir_.File("monitor.ini"));
        parts->window.SetAdapters({{"eth0", ""}}, "eth0");
        EXPECT_TRUE(parts->window.Create(false));
        in_addr local{};
        inet_pton(AF_INET, "10.0.0.1", &local);
        parts->run.Picture().local.Use({NetAddress::V4(local.s_addr)});
        return parts;
    }
    static void TakeAt(MonitorWindowParts& p, std::uint64_t ms, const Bytes& packet) {
        p.list.SetPacketTime(kT0 + ms);
        p.list.ProcessPacket(packet.data(), static_cast<DWORD>(packet.size()));
    }
    static void Click(MonitorWindowParts& p, WORD id) {
        ::SendMessageA(Child(p.window.Frame(), id), BM_CLICK, 0, 0);
    }
    static void Refresh(MonitorWindowParts& p) { ::SendMessageA(p.run.Frame(), WM_TIMER, kRefreshTimer, 0); }
    static std::vector<std::string> Headings(HWND list) {
        std::vector<std::string> out;
        for (const platform::ListViewColumn& c : platform::ListViewOf(list)->Columns())
            out.push_back(c.text);
        return out;
    }
    static std::vector<std::vector<std::string>> Cells(HWND list) {
        auto model = platform::ListViewOf(list);
        return model->Rows(0, model->Count());
    }
    static std::string IniText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::shared_ptr<platform::HeadlessScreen> screen_;
    TempDir dir_{"window-views"};
};

const std::vector<std::string> kParts = {"Source",   "Src port", "Destination",   "Dst port",
                                         "Protocol", "Bytes",    "Since refresh", "Bytes/s"};

TEST_F(WindowViewsTest, TheRatesBoxAddsFourColumnsWithEachRowsFiguresAndIsKept) {
    {
        auto p = Open("[MAIN PROGRAM]\nrates=1\n");
        HWND list = p->window.ListView();
        std::vector<std::string> withRates = kParts;
        withRates.insert(withRates.end(), {"2 s", "10 s", "40 s", "Peak"});
        EXPECT_EQ(Headings(list), withRates);
        EXPECT_TRUE(p->list.KeepsRates());

        // 4000 bytes in the first 2 s slot for one row, 1000 for the other; the slot has ended at 2.5 s.
        for (int i = 0; i < 4; ++i)
            TakeAt(*p, 100 + i, Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 1000));
        TakeAt(*p, 200, Ip(17, "10.0.0.2", 53, "10.0.0.1", 1000, 1000));
        p->list.SetPacketTime(kT0 + 2500);
        Refresh(*p);
        std::vector<std::vector<std::string>> cells = Cells(list);
        ASSERT_EQ(cells.size(), 2u);
        for (std::size_t r = 0; r < 2; ++r) {
            ASSERT_GE(cells[r].size(), 13u);
            const std::string want = r == 0 ? "2000" : "500";
            for (int c = 9; c < 13; ++c)
                EXPECT_EQ(cells[r][static_cast<std::size_t>(c)], want) << "row " << r << " sub-item " << c;
        }

        // Programs on: its column stands before the rates; Rates off: the Parts' columns as ever.
        Click(*p, IDC_PROGRAMS);
        std::vector<std::string> withBoth = kParts;
        withBoth.insert(withBoth.end(), {"Program", "2 s", "10 s", "40 s", "Peak"});
        EXPECT_EQ(Headings(list), withBoth);
        Click(*p, IDC_RATES);
        Click(*p, IDC_PROGRAMS);
        EXPECT_EQ(Headings(list), kParts);
        EXPECT_FALSE(p->list.KeepsRates());
        EXPECT_EQ(p->run.Columns(), CTrafficList::kColumns);
    }
    EXPECT_NE(IniText(dir_.File("monitor.ini")).find("rates=0"), std::string::npos);

    // Off by default: the eight columns alone, and no rates kept.
    auto p = Open("");
    EXPECT_EQ(Headings(p->window.ListView()), kParts);
    EXPECT_FALSE(p->list.KeepsRates());
    EXPECT_EQ(::SendMessageA(Child(p->window.Frame(), IDC_RATES), BM_GETCHECK, 0, 0), BST_UNCHECKED);
}

TEST_F(WindowViewsTest, PairsAndProgramsShowTheRunsTablesInTheTablesPlace) {
    auto p = Open("[MAIN PROGRAM]\npairs=1\n");
    HWND flows = p->window.ListView(), view = p->window.ViewList();
    EXPECT_FALSE(Shown(flows));
    ASSERT_TRUE(view);
    EXPECT_TRUE(Shown(view));
    TakeAt(*p, 100, Ip(6, "10.0.0.1", 40000, "10.0.0.2", 80, 100));
    TakeAt(*p, 150, Ip(6, "10.0.0.2", 80, "10.0.0.1", 40000, 1500));
    TakeAt(*p, 300, Ip(17, "10.0.0.1", 5000, "10.0.0.3", 53, 80));
    TakeAt(*p, 2100, Ip(6, "10.0.0.2", 80, "10.0.0.1", 40000, 1500));
    Refresh(*p);
    auto expectTable = [&](const MonitorRun::PictureTable& table) {
        EXPECT_EQ(Headings(view), table.headings);
        std::vector<std::vector<std::string>> cells = Cells(view);
        ASSERT_EQ(cells.size(), table.rows.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            cells[i].resize(table.rows[i].cells.size());
            EXPECT_EQ(cells[i], table.rows[i].cells) << "line " << i;
        }
    };
    expectTable(p->run.PairsTable());
    EXPECT_EQ(Cells(view).size(), 2u); // the TCP conversation is one pair

    // A row goes: the pairs follow at the next refresh.
    TakeAt(*p, 2200, Ip(17, "10.0.0.3", 53, "10.0.0.1", 5000, 90));
    Refresh(*p);
    expectTable(p->run.PairsTable());

    // By program is offered with Programs only; it replaces the pairs.
    EXPECT_FALSE(::IsWindowEnabled(Child(p->window.Frame(), IDC_BY_PROGRAM)));
    Click(*p, IDC_PROGRAMS);
    Click(*p, IDC_BY_PROGRAM);
    view = p->window.ViewList();
    EXPECT_EQ(::SendMessageA(Child(p->window.Frame(), IDC_PAIRS), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    Refresh(*p);
    expectTable(p->run.ProgramsTable());
    EXPECT_EQ(p->settings.pairs, 0);

    // Programs off takes the view with it.
    Click(*p, IDC_PROGRAMS);
    EXPECT_TRUE(Shown(flows));
    EXPECT_FALSE(p->window.ViewList()); // the window is the table's alone again
}

TEST_F(WindowViewsTest, TheGraphHasTheRingsPointsAndTheSelectedRowsCurve) {
    auto p = Open("");
    auto graph = platform::GraphOf(p->window.Graph());
    ASSERT_TRUE(graph);
    TrafficPicture& picture = p->run.Picture();
    // A second of 3000 bytes out and 1000 in, then one of 20 000 bytes out.
    TakeAt(*p, 100, Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 1000));
    picture.Sample(p->list);
    TakeAt(*p, 1100, Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 2000));
    TakeAt(*p, 1200, Ip(17, "10.0.0.2", 53, "10.0.0.1", 1000, 1000));
    picture.Sample(p->list);
    Refresh(*p);
    platform::GraphModel::Snapshot s = graph->Read();
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(s.points[0][0], 1000); // in
    EXPECT_EQ(s.points[0][1], 3000); // out
    EXPECT_EQ(s.series, (std::vector<std::string>{"In", "Out"}));
    EXPECT_EQ(s.top, 5000u);
    char label[64] = "";
    ::GetWindowTextA(p->window.Graph(), label, sizeof label);
    EXPECT_STREQ(label, "Scale: 5 kbytes/s");

    // The first row selected: its curve beside the totals from the next point on, and the scale follows.
    LVITEMA item{};
    item.state = item.stateMask = LVIS_SELECTED;
    ::SendMessageA(p->window.ListView(), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&item));
    ::SendMessageA(p->run.Frame(), WM_TIMER, kTickTimer, 0);
    EXPECT_EQ(picture.Selects(), TrafficPicture::Selection::Flow);
    // What the screen sends of each change from here on.
    std::vector<nlohmann::json> sent;
    const int observer = graph->AddObserver([&](const platform::GraphModel::Change& change) {
        sent.push_back(platform::display::DescribeGraphChange(change));
    });
    TakeAt(*p, 2100, Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 20000));
    picture.Sample(p->list);
    Refresh(*p);
    graph->RemoveObserver(observer);
    s = graph->Read();
    EXPECT_EQ(s.series.size(), 4u);
    ASSERT_EQ(s.points.size(), 2u);
    EXPECT_EQ(s.points[0][2], platform::GraphModel::kNone); // before the selection
    EXPECT_EQ(s.points[1][1], 20000);
    EXPECT_EQ(s.points[1][3], 20000); // the selected row's out
    EXPECT_EQ(s.top, 20000u);

    // The new point goes once, alone and numbered, then the scale it raised; the state carries no points.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["points"], nlohmann::json::parse("[[1, 0, 20000, 0, 20000]]"));
    EXPECT_EQ(sent[0]["next"], s.next);
    EXPECT_FALSE(sent[0].contains("whole"));
    EXPECT_EQ(sent[1]["points"], nlohmann::json::array());
    EXPECT_EQ(sent[1]["top"], 20000);
    platform::display::Publisher publisher([] { return std::string("{}"); });
    platform::display::GraphMirror mirror(publisher);
    EXPECT_EQ(mirror.Describe(p->window.Graph(), graph),
              (nlohmann::json{{"epoch", s.epoch}, {"next", s.next}}));

    // The selection gone: the totals alone again.
    item.state = 0;
    ::SendMessageA(p->window.ListView(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1),
                   reinterpret_cast<LPARAM>(&item));
    ::SendMessageA(p->run.Frame(), WM_TIMER, kTickTimer, 0);
    EXPECT_EQ(graph->Read().series.size(), 2u);
}

TEST(WindowScale, FollowsThePeakInStepsOf125AndSaysItWithAPrefix) {
    const struct {
        std::uint64_t peak, top;
        const char* label;
    } cases[] = {
        {0, 1000, "Scale: 1 kbytes/s"},
        {1000, 1000, "Scale: 1 kbytes/s"},
        {1001, 2000, "Scale: 2 kbytes/s"},
        {4999, 5000, "Scale: 5 kbytes/s"},
        {120'000, 200'000, "Scale: 200 kbytes/s"},
        {1'500'000, 2'000'000, "Scale: 2 Mbytes/s"},
        {4'294'967'295, 5'000'000'000, "Scale: 5 Gbytes/s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CMonitorWindow::ScaleTop(c.peak), c.top) << c.peak;
        EXPECT_EQ(CMonitorWindow::ScaleLabel(c.top), c.label) << c.peak;
    }
}

} // namespace
