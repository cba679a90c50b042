// The monitor window's picture beyond the Parts' table: the rates columns, the pairs and programs views in
// their own list, and the graph of the totals and the selection's curve, all refreshed from the run once a
// second. Host's thread, as the rest of the window.
#include "monitor/host/monitor_window.h"
#include "monitor/host/monitor_window_layout.h"

#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/user/user.h"

#include <algorithm>

using namespace monitor_window;

namespace {

void InsertColumn(HWND list, int at, const char* heading, int width, bool right, int subItem) {
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
    column.fmt = right ? LVCFMT_RIGHT : LVCFMT_LEFT;
    column.cx = width;
    column.pszText = const_cast<char*>(heading);
    column.iSubItem = subItem;
    ListView_InsertColumn(list, at, &column);
}

// The totals and the selection's curve, oldest first, aligned at the newest point.
std::vector<platform::GraphModel::Values> GraphPoints(const TrafficPicture& picture) {
    std::vector<RateRing::Point> totals = picture.Totals().Points(), selected = picture.Selected().Points();
    const bool withSelection = picture.Selects() != TrafficPicture::Selection::None;
    std::vector<platform::GraphModel::Values> points;
    points.reserve(totals.size());
    const std::size_t offset = totals.size() - std::min(totals.size(), selected.size());
    for (std::size_t i = 0; i < totals.size(); ++i) {
        platform::GraphModel::Values v{totals[i].in, totals[i].out, platform::GraphModel::kNone,
                                       platform::GraphModel::kNone};
        if (withSelection && i >= offset) {
            v[2] = selected[i - offset].in;
            v[3] = selected[i - offset].out;
        }
        points.push_back(v);
    }
    return points;
}

} // namespace

std::uint64_t CMonitorWindow::ScaleTop(std::uint64_t peak) {
    std::uint64_t power = 1000;
    for (;;) {
        for (std::uint64_t f : {1, 2, 5})
            if (f * power >= peak)
                return f * power;
        power *= 10;
    }
}

std::string CMonitorWindow::ScaleLabel(std::uint64_t top) {
    static constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P"};
    std::size_t prefix = 0;
    while (top >= 1000 && top % 1000 == 0 && prefix + 1 < std::size(kPrefixes)) {
        top /= 1000;
        ++prefix;
    }
    return "Scale: " + std::to_string(top) + " " + kPrefixes[prefix] + "bytes/s";
}

// The rates' four columns after the others; their cells come from the figures taken at each refresh.
void CMonitorWindow::ShowRates(bool on) {
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    if (!model)
        return;
    if (on) {
        m_rateCells.Bind(model);
        for (int which = 0; which < RateCells::kCount; ++which)
            if (model->ColumnOfSubItem(RateCells::kFirstSubItem + which) < 0)
                InsertColumn(m_listView, model->ColumnCount(), RateCells::kHeadings[which], kRateColumnWidth,
                             true, RateCells::kFirstSubItem + which);
    } else {
        for (int which = RateCells::kCount - 1; which >= 0; --which)
            if (int at = model->ColumnOfSubItem(RateCells::kFirstSubItem + which); at >= 0)
                ListView_DeleteColumn(m_listView, at);
    }
    m_rates = on;
    m_run.Settings().rates = on ? 1 : 0;
    KeepRates();
    if (on)
        m_rateCells.Update(m_run.Table()); // what the rows kept so far, at once
    else
        m_rateCells.Clear();
}

void CMonitorWindow::KeepRates() {
    m_run.KeepRates(m_rates || m_view != View::Flows);
}

// The Parts' table, or the pairs or the programs in its place; one of the two boxes at most is on.
void CMonitorWindow::ShowView(View view) {
    bool was = m_syncing;
    m_syncing = true;
    SetCheck(IDC_PAIRS, view == View::Pairs);
    SetCheck(IDC_BY_PROGRAM, view == View::Programs);
    m_syncing = was;
    m_run.Settings().pairs = view == View::Pairs ? 1 : 0;
    // A list of its own while a view shows, so that without one the window is the table's alone.
    if (HWND old = ViewList()) {
        ::DestroyWindow(old);
        m_items.erase(IDC_VIEW_LIST);
    }
    m_viewTexts.clear();
    m_viewFlows.clear();
    m_viewPrograms.clear();
    m_view = view;
    m_selectedParam = -1;
    KeepRates();
    ::ShowWindow(m_listView, view == View::Flows ? SW_SHOW : SW_HIDE);
    if (view != View::Flows) {
        HWND list = ::CreateWindowExA(
            0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHOWSELALWAYS, 8, kListTop,
            kClientWidth - 16, kListHeight, m_frame, static_cast<HMENU>(IDC_VIEW_LIST), 0, nullptr);
        if (list) {
            m_items[IDC_VIEW_LIST] = list;
            ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        }
    }
    FillViewList();
}

// The pairs or programs as the run's tables have them, written where a cell changed; the selected line
// follows its pair or program as lines move.
void CMonitorWindow::FillViewList() {
    if (m_view == View::Flows)
        return;
    HWND list = ViewList();
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(list);
    if (!model)
        return;
    MonitorRun::PictureTable table = m_view == View::Pairs ? m_run.PairsTable() : m_run.ProgramsTable();
    if (model->ColumnCount() != static_cast<int>(table.headings.size())) {
        for (std::size_t i = 0; i < table.headings.size(); ++i) {
            const bool text = m_view == View::Pairs ? i < 5 : i == 0;
            const int width = m_view == View::Programs && i == 0 ? 180 : text ? (i % 2 ? 60 : 120) : 76;
            InsertColumn(list, static_cast<int>(i), table.headings[i].c_str(), width, !text,
                         static_cast<int>(i));
        }
    }
    const std::size_t n = table.rows.size();
    while (m_viewTexts.size() > n) {
        ListView_DeleteItem(list, static_cast<int>(m_viewTexts.size() - 1));
        m_viewTexts.pop_back();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::vector<std::string>& cells = table.rows[i].cells;
        const auto index = static_cast<int>(i);
        if (i >= m_viewTexts.size()) {
            LVITEMA item{};
            item.mask = LVIF_TEXT | LVIF_PARAM;
            item.iItem = index;
            item.pszText = const_cast<char*>(cells.empty() ? "" : cells[0].c_str());
            item.lParam = static_cast<LPARAM>(i);
            ListView_InsertItem(list, &item);
            m_viewTexts.push_back({cells.empty() ? std::string() : cells[0]});
        }
        std::vector<std::string>& shown = m_viewTexts[i];
        shown.resize(cells.size());
        for (std::size_t c = 0; c < cells.size(); ++c)
            if (shown[c] != cells[c]) {
                ListView_SetItemText(list, index, static_cast<int>(c), cells[c].c_str());
                shown[c] = cells[c];
            }
    }
    m_viewFlows = std::move(table.flows);
    m_viewPrograms = std::move(table.programs);

    // The selection stays on its pair or program.
    const TrafficPicture& picture = m_run.Picture();
    int selected = -1;
    for (std::size_t i = 0; i < n && selected < 0; ++i) {
        if (m_view == View::Pairs && picture.Selects() == TrafficPicture::Selection::Pair) {
            const FlowEnds& f = picture.SelectedFlow();
            const FlowEnds& g = m_viewFlows[i];
            FlowEnds back{g.destinationAddress, g.sourceAddress, g.destinationPort, g.sourcePort, g.protocol};
            if (g == f || back == f)
                selected = static_cast<int>(i);
        }
    }
    if (m_view == View::Pairs) {
        const int now =
            model->CountWithState(LVIS_SELECTED) == 1 ? model->NextWithState(-1, LVIS_SELECTED) : -1;
        if (now != selected) {
            LVITEMA item{};
            item.stateMask = LVIS_SELECTED;
            ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
            if (selected >= 0) {
                item.state = LVIS_SELECTED;
                ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(selected),
                               reinterpret_cast<LPARAM>(&item));
            }
        }
        m_selectedParam = selected;
    }
}

// The graph's points as the run's rings have them: the new ones appended, or all again when the picture
// began again (a Start, another selection).
void CMonitorWindow::SyncGraph(bool restart) {
    std::shared_ptr<platform::GraphModel> graph = platform::GraphOf(Graph());
    if (!graph)
        return;
    const TrafficPicture& picture = m_run.Picture();
    const std::uint64_t pushed = picture.Totals().Pushed();
    if (!restart && pushed == m_graphPushed && picture.Selects() == m_graphSelects)
        return;
    std::vector<platform::GraphModel::Values> points = GraphPoints(picture);
    if (restart || pushed < m_graphPushed || picture.Selects() != m_graphSelects) {
        graph->SetSeries(picture.Selects() == TrafficPicture::Selection::None ? kTotalSeries
                                                                              : kSelectedSeries);
        graph->Reset(points);
    } else {
        const std::size_t fresh =
            static_cast<std::size_t>(std::min<std::uint64_t>(pushed - m_graphPushed, points.size()));
        for (std::size_t i = points.size() - fresh; i < points.size(); ++i)
            graph->Append(points[i]);
    }
    m_graphPushed = pushed;
    m_graphSelects = picture.Selects();
    std::int64_t peak = 0;
    for (const platform::GraphModel::Values& v : points)
        for (std::int64_t x : v)
            peak = std::max(peak, x);
    const std::uint64_t top = ScaleTop(static_cast<std::uint64_t>(peak));
    graph->SetTop(top);
    ::SetWindowTextA(Graph(), ScaleLabel(top).c_str()); // the screen hears of the new points with it
}

void CMonitorWindow::FollowSelection() {
    HWND list = m_view == View::Flows ? m_listView : ViewList();
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(list);
    if (!model)
        return;
    const int selected =
        model->CountWithState(LVIS_SELECTED) == 1 ? model->NextWithState(-1, LVIS_SELECTED) : -1;
    const LPARAM param = selected >= 0 ? model->Param(selected) : -1;
    if (param == m_selectedParam)
        return;
    m_selectedParam = param;
    TrafficPicture& picture = m_run.Picture();
    switch (m_view) {
    case View::Flows:
        if (selected >= 0)
            picture.SelectFlow(CTrafficList::KeyOf(reinterpret_cast<const TrafficRow*>(param)));
        else if (picture.Selects() == TrafficPicture::Selection::Flow)
            picture.SelectNone();
        break;
    case View::Pairs:
        if (selected >= 0 && static_cast<std::size_t>(param) < m_viewFlows.size())
            picture.SelectPair(m_viewFlows[static_cast<std::size_t>(param)]);
        else if (picture.Selects() == TrafficPicture::Selection::Pair)
            picture.SelectNone();
        break;
    case View::Programs:
        if (selected >= 0 && static_cast<std::size_t>(param) < m_viewPrograms.size())
            OpenProgram(m_viewPrograms[static_cast<std::size_t>(param)]);
        break;
    }
    SyncGraph(true);
}

// A program's line: its curve in the graph and, for a known program, its flows in the table (as the
// program filter would choose them).
void CMonitorWindow::OpenProgram(std::uint32_t program) {
    m_run.Picture().SelectProgram(program);
    if (program == 0 || program > m_run.Table().ProgramCount())
        return; // the traffic with no known program: no filter keeps only it
    m_run.SetProgramFilter(program);
    bool was = m_syncing;
    m_syncing = true;
    ::SendMessageA(Item(IDC_PROGRAM_FILTER), CB_SETCURSEL, program, 0);
    m_syncing = was;
    ShowView(View::Flows);
}
