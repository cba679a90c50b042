// The monitor's window: the adapter choice (an interface or a capture file), Start and Stop, the settings
// and the log configuration, the traffic table's list view (eight report columns), the counter line under
// it and the overall rate, on the host's thread. It asks the engine for a refresh once a second. In the
// command-line modes the same window stays hidden and its message loop ends when the capture should end: a
// replay read to its end, the duration passed, or a close (which signals turn into).
#pragma once

#include "monitor/config/ini_file.h"
#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/packet_capture.h"
#include "monitor/engine/traffic_list.h"
#include "monitor/host/flow_export_settings.h"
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
    IDC_LIST = 130,
    IDC_COUNTER = 131,
    IDC_RATE = 132,
    IDC_STATUS = 133,
    IDC_EXIT = 134,
};

class CMonitorWindow {
public:
    static constexpr const char* kClassName = "RavelinkMonitor";
    static constexpr const char* kTitle = "Ravelink Packet Monitor";
    static constexpr const char* kHeadings[CTrafficList::kColumns] = {
        "Source", "Src port", "Destination", "Dst port", "Protocol", "Bytes", "Since refresh", "Bytes/s"};
    // The ninth column, there while Programs is on.
    static constexpr const char* kProgramHeading = "Program";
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

    CMonitorWindow(CTrafficList& list, CPacketCapture& capture);
    ~CMonitorWindow();

    CMonitorWindow(const CMonitorWindow&) = delete;
    CMonitorWindow& operator=(const CMonitorWindow&) = delete;

    // The settings the window edits, and the lookups they switch. Set before Create.
    void BindSettings(CSettings* settings, CNSCashe* names, CServicesParser* services) {
        m_settings = settings;
        m_names = names;
        m_services = services;
    }
    // The flow exporter that Start opens when the "Export flows to" box names a collector, and the export
    // settings the box edits. Set before Create.
    void BindExport(IpfixExporter* exporter, FlowExportSettings* settings) {
        m_exporter = exporter;
        m_exportSettings = settings;
    }
    // "Exported N flow records in M IPFIX messages to HOST:PORT".
    static std::string ExportText(const IpfixExporter& exporter);
    // "N flow records could not be sent to HOST:PORT"; empty when none were lost.
    static std::string UnsentText(const IpfixExporter& exporter);
    // What the settings file held that could not be taken, one line each: said in the state line until the
    // first Start.
    void SetSettingsNotes(std::vector<std::string> notes) { m_notes = std::move(notes); }
    // "the capture lost N packets: the kernel's buffer was full", said when a live capture lost packets.
    static std::string LostText(std::uint64_t drops);

    // The interfaces offered (name, description), the adapter chosen at first (a name or file:PATH).
    void SetAdapters(std::vector<std::pair<std::string, std::string>> adapters, const std::string& chosen);

    // Explains a driver's open error in a line for the window's state (null: none known).
    void SetErrorDescriber(const char* (*describe)(DWORD)) { m_describe = describe; }

    // Creates the frame and its children on the calling thread, shown or not; false when it cannot.
    bool Create(bool visible);
    HWND Frame() const { return m_frame; }
    HWND ListView() const { return m_listView; }
    HWND Counter() const { return m_counter; }

    // Window mode: the message loop runs until the window is closed; a replay's end does not end it.
    void SetInteractive(bool interactive) { m_interactive = interactive; }
    // End the loop after this long (0: never), and when a replay has been read to its end.
    void SetDuration(DWORD milliseconds) { m_durationMs = milliseconds; }
    // Handles messages until the capture should end; the exit code of the quit message.
    int RunMessageLoop();

    // Whether the replay that runs has been read to its end and handled; any thread.
    bool ReplayEnded() const { return m_replayEnded.load(); }

    // Starts a capture on what the adapter list and the file name say, as Start does; false when it did not.
    bool StartSelected();

    // The table as tab-separated lines: the headings, one line per row in list order (eight cells, nine
    // with Programs on), then the counter text. Bytes outside printable ASCII, tabs and backslashes in cells
    // are written as \DDD.
    void PrintTable(std::FILE* out) const;
    std::string CounterText() const;
    // The line saying what runs (or why a start or a replay failed).
    std::string StateText() const { return Text(IDC_STATUS); }

    // The log configuration kept in the settings file, under its own section.
    struct LogConfig {
        bool logging = false;
        LONG type = 0;
        std::string path;
        LONG limit = 0x7FFFFFFF;
    };
    static LogConfig LoadLogConfig(CIniFile& ini);
    static void SaveLogConfig(CIniFile& ini, const LogConfig& config);

private:
    static LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void OnCommand(WORD id, WORD code, HWND control);
    void OnFilter(WORD id);
    void ShowState();
    void ShowRate();
    void ShowCounters();
    void SyncLogFromEngine();
    void ShowProgramColumn(bool on);
    void FillProgramFilter();
    void StartExport();
    void StopExport();
    void StoreLogConfig();
    HWND Item(WORD id) const;
    std::string Text(WORD id) const;
    bool Checked(WORD id) const;
    void SetCheck(WORD id, bool on);

    enum Timer : UINT_PTR { kRefreshTimer = 1, kEndTimer = 2, kReplayTimer = 3 };

    CTrafficList& m_list;
    CPacketCapture& m_capture;
    CSettings* m_settings = nullptr;
    CNSCashe* m_names = nullptr;
    CServicesParser* m_services = nullptr;
    IpfixExporter* m_exporter = nullptr;
    FlowExportSettings* m_exportSettings = nullptr;
    std::vector<std::string> m_notes; // the settings file's bad values, until the first Start
    std::string m_exportError;        // why the running capture does not export
    bool m_exporting = false;         // the capture that runs, or ran last, exports
    std::vector<std::pair<std::string, std::string>> m_adapters;
    std::string m_chosen;
    const char* (*m_describe)(DWORD) = nullptr;
    std::string m_running; // the adapter of the capture that runs
    std::atomic<bool> m_replayEnded{false};
    std::uint64_t m_shownDrops = 0; // the kernel's drops the state line says
    bool m_syncing = false;         // the window sets its own controls: no handler runs
    std::map<WORD, HWND> m_items;   // the controls by id
    HWND m_frame = 0;
    HWND m_listView = 0;
    HWND m_counter = 0;
    DWORD m_durationMs = 0;
    bool m_interactive = false;
};
