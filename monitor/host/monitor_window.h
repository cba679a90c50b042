// The monitor's window, a view of the monitoring run (monitor_run.h): the adapter choice (an interface or a
// capture file), Start and Stop, the settings, the capture filter and the log configuration, the traffic
// table's list view (eight report columns), the counter line under it and the overall rate. Each control
// maps to a command of the run; the run's news redraw it. Host's thread only.
#pragma once

#include "monitor/host/monitor_run.h"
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

    static LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnCommand(WORD id, WORD code, HWND control);
    void ShowState();
    void ShowRate();
    void SyncLogFromEngine();
    void FillProgramFilter();
    bool ApplyCaptureFilter();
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
};
