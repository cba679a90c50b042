// The monitor's window, a view of the monitoring run (monitor_run.h): the adapter choice (an interface or a
// capture file), Start and Stop, the settings, the capture filter and the log configuration, the traffic
// table's list view (eight report columns, the rates' four more with Rates), the pairs or programs in a
// second list view in its place, the graph of the last five minutes, the counter line under it and the
// overall rate. Each control maps to a command of the run; the run's news redraw it. Host's thread only.
#pragma once

#include "monitor/host/monitor_run.h"
#include "monitor/host/rate_cells.h"
#include "platform/kernel/win_types.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The control ids of the window.
enum MonitorControl : WORD {
    IDC_ADAPTER = 101,
    IDC_FILE = 102,
    IDC_START = 103,
    IDC_STOP = 104,
    IDC_FILTER_TCP = 110,
    IDC_FILTER_UDP = 111,
    IDC_FILTER_ICMP = 112,
    IDC_NAMES = 113,
    IDC_PORTS = 114,
    IDC_TOPMOST = 115,
    IDC_IDLE = 116,
    IDC_IPV6 = 117,
    IDC_PROGRAMS = 118,
    IDC_DNS_NAMES = 119,
    IDC_LOG = 120,
    IDC_LOG_TYPE = 121,
    IDC_LOG_PATH = 122,
    IDC_LOG_LIMIT = 123,
    IDC_PROGRAM_FILTER = 124,
    IDC_EXPORT = 125,
    IDC_CAPTURE_FILTER = 126,
    IDC_APPLY_FILTER = 127,
    IDC_LIST = 130,
    IDC_COUNTER = 131,
    IDC_RATE = 132,
    IDC_STATUS = 133,
    IDC_EXIT = 134,
    IDC_RATES = 135,
    IDC_PAIRS = 136,
    IDC_BY_PROGRAM = 137,
    IDC_VIEW_LIST = 138, // the pairs or the programs, in the table's place
    IDC_GRAPH = 139,
};

class CMonitorWindow : private MonitorRun::Listener {
public:
    static constexpr const char* kClassName = "RavelinkMonitor";
    static constexpr const char* kTitle = "Ravelink Packet Monitor";
    // The program filter's first entry: no filter.
    static constexpr const char* kAllPrograms = "All programs";
    static constexpr const char* kLogTypes[7] = {"Hex dump with text, whole packet",
                                                 "Raw packet",
                                                 "Hex dump, whole packet",
                                                 "Hex dump with text, payload",
                                                 "Raw payload",
                                                 "Hex dump, payload",
                                                 "Header lines only"};
    // The adapter list's last entry: the capture file named beside it.
    static constexpr const char* kCaptureFileEntry = "Capture file:";

    explicit CMonitorWindow(MonitorRun& run);
    ~CMonitorWindow() override;

    CMonitorWindow(const CMonitorWindow&) = delete;
    CMonitorWindow& operator=(const CMonitorWindow&) = delete;

    // The interfaces offered (name, description), the adapter chosen at first (a name or file:PATH).
    void SetAdapters(std::vector<std::pair<std::string, std::string>> adapters, const std::string& chosen);

    // Creates the frame and its children on the calling thread, shown or not, and gives the run its table;
    // false when it cannot.
    bool Create(bool visible);
    HWND Frame() const { return m_frame; }
    HWND ListView() const { return m_listView; }
    HWND Counter() const { return m_counter; }
    HWND ViewList() const { return Item(IDC_VIEW_LIST); }
    HWND Graph() const { return Item(IDC_GRAPH); }

    // The graph's scale: the top for a peak (1, 2 or 5 times a power of ten, 1000 at least) and its label.
    static std::uint64_t ScaleTop(std::uint64_t peak);
    static std::string ScaleLabel(std::uint64_t top);

    // Window mode: the run's loop goes on until the window is closed; a replay's end does not end it.
    void SetInteractive(bool interactive) { m_run.SetKeepAfterReplay(interactive); }
    void SetDuration(DWORD milliseconds) { m_run.SetDuration(milliseconds); }
    int RunMessageLoop() { return m_run.Loop(); }
    bool ReplayEnded() const { return m_run.ReplayEnded(); }

    // Starts a capture on what the adapter list, the file name and the capture filter say, as Start does;
    // false when it did not.
    bool StartSelected();

    void PrintTable(std::FILE* out) const { m_run.PrintTable(out); }
    std::string CounterText() const { return m_run.CounterText(); }
    // The line saying what runs (or why a start or a replay failed).
    std::string StateText() const { return Text(IDC_STATUS); }

private:
    // The run's news.
    void OnRefresh() override;
    void OnStateChanged() override { ShowState(); }
    void OnProgramsChanged() override { FillProgramFilter(); }
    void OnLoggingChanged() override { SyncLogFromEngine(); }
    void OnTick() override { FollowSelection(); }

    static LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnCommand(WORD id, WORD code, HWND control);
    void ShowState();
    void ShowRate();
    void SyncLogFromEngine();
    void FillProgramFilter();
    bool ApplyCaptureFilter();
    // The views beyond the Parts' table.
    enum class View { Flows, Pairs, Programs };
    void ShowRates(bool on);
    void ShowView(View view);
    void KeepRates();
    void FillViewList();
    void SyncGraph(bool restart);
    // The row or line the person selected becomes the graph's second curve; a program's line opens its flows.
    void FollowSelection();
    void OpenProgram(std::uint32_t program);
    HWND Item(WORD id) const;
    std::string Text(WORD id) const;
    bool Checked(WORD id) const;
    void SetCheck(WORD id, bool on);

    MonitorRun& m_run;
    std::vector<std::pair<std::string, std::string>> m_adapters;
    std::string m_chosen;
    std::uint64_t m_shownDrops = 0; // the kernel's drops the state line says
    bool m_syncing = false;         // the window sets its own controls: no handler runs
    std::map<WORD, HWND> m_items;   // the controls by id
    HWND m_frame = 0;
    HWND m_listView = 0;
    HWND m_counter = 0;

    RateCells m_rateCells;
    bool m_rates = false;
    View m_view = View::Flows;
    std::vector<std::vector<std::string>> m_viewTexts; // the second list's cells as last written
    std::vector<FlowEnds> m_viewFlows;                 // the pairs' flows, by line
    std::vector<std::uint32_t> m_viewPrograms;         // the programs, by line
    LPARAM m_selectedParam = -1; // the selected row's or line's item data as last followed (-1: none)
    bool m_wasRunning = false;
    std::uint64_t m_graphPushed = 0; // the totals' points the graph has
    TrafficPicture::Selection m_graphSelects = TrafficPicture::Selection::None;
};
