// One monitoring run: the settings it was started with, the capture (live or a replay) with its filter, the
// traffic table and its packet log, the flow exporter, the names and owners threads, and when it ends (a
// replay read to its end, a duration, a signal, Quit). The views drive it with its commands and draw its
// state: the browser window (monitor_window.h), the terminal view (terminal_view.h) and the printed tables.
//
// Threads: the host's thread makes the run, calls every command and runs its loop (Loop), so the views'
// callbacks come on that thread too. The capture thread hands its buffers to the host's thread (see
// packet_capture.h); the name cache's resolver thread and the socket owners' worker post notes to the run's
// own window, and so does a signal (SIGINT, SIGTERM: through EndOnSignals and Frame()).
#pragma once

#include "monitor/config/ini_file.h"
#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/packet_capture.h"
#include "monitor/engine/traffic_list.h"
#include "monitor/export/ipfix_exporter.h"
#include "monitor/host/flow_export_settings.h"
#include "monitor/host/top_table.h"
#include "monitor/host/traffic_picture.h"
#include "platform/kernel/win_types.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct MonitorOptions;

class MonitorRun {
public:
    static constexpr const char* kHeadings[CTrafficList::kColumns] = {
        "Source", "Src port", "Destination", "Dst port", "Protocol", "Bytes", "Since refresh", "Bytes/s"};
    static constexpr const char* kProgramHeading = "Program"; // the ninth column, there while Programs is on
    static constexpr int kColumnWidths[CTrafficList::kColumns] = {130, 70, 130, 70, 70, 80, 90, 80};
    static constexpr int kProgramColumnWidth = 150;

    // Told on the host's thread; each does nothing unless a view overrides it.
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void OnRefresh() {}         // once a second, after the table's refresh was asked for
        virtual void OnStateChanged() {}    // started, stopped, a replay read to its end
        virtual void OnProgramsChanged() {} // new programs were named
        virtual void OnLoggingChanged() {}  // the engine switched its log off (it could not write)
        virtual void OnTick() {}            // every SetTickMs milliseconds
        virtual void OnInput() {}           // after InputReady
    };

    MonitorRun(CTrafficList& list, CSettings& settings, CNSCashe& names, CServicesParser& services);
    ~MonitorRun();
    MonitorRun(const MonitorRun&) = delete;
    MonitorRun& operator=(const MonitorRun&) = delete;

    // The one place the settings file is read: the settings (read when they were made), the export's and
    // the log's sections and the capture filter, with the command line over them. 0 to go on, else the
    // exit status: 2 for a bad --export or --filter, or for a bad collector or filter in the file when
    // `commandLine` (no window to say it in). What the file held that could not be taken is said on
    // standard error and kept for the views (Notes).
    int Prepare(const MonitorOptions& options, bool commandLine);
    // Notes of the settings file, until the first Start.
    const std::vector<std::string>& Notes() const { return m_notes; }

    // The run's window: timers, the threads' notes, signals. With `listView` and `counter` null the table
    // lives in hidden windows of the run's own; a view that shows the table gives its controls instead.
    bool Create(HWND listView = 0, HWND counter = 0);
    HWND Frame() const { return m_frame; }
    HWND ListView() const { return m_listView; }
    void SetListener(Listener* listener) { m_listener = listener; }
    // OnTick this often while the loop runs (0: never).
    void SetTickMs(UINT milliseconds) { m_tickMs = milliseconds; }
    // Any thread: the listener's OnInput comes soon on the host's thread (a view's input waits for it).
    void InputReady() const;

    // Commands.
    // Starts on an interface or file:PATH, with the export and the log as set; false with the reason in
    // the state text (and why set) when it did not start.
    bool Start(const std::string& adapter, std::string* why = nullptr);
    void Stop();
    // The capture filter, in libpcap's language ("" for none): compiled at once, applied at Start, and a
    // running capture starts again with it (the table stays). False with libpcap's word, the last good
    // filter staying.
    // With `keep`, the settings file keeps it (key filter).
    bool SetFilter(const std::string& expression, std::string* error, bool keep = false);
    const std::string& Filter() const { return m_filter; }
    // Drop TCP, UDP, ICMP (protocol 6, 17, 1); their rows go too.
    void SetDrop(BYTE protocol, bool on);
    bool Dropped(BYTE protocol) const;
    void SetHostNames(bool on);
    void SetPortNames(bool on);
    void SetIpv6(bool on);
    void SetPrograms(bool on);
    void SetDnsNames(bool on);
    void SetProgramFilter(std::uint32_t program);
    void SetIdleSeconds(DWORD seconds);
    // The collector for the next Start ("" none); kept in the settings file when `keep`. False with why.
    bool SetExportTarget(const std::string& text, bool keep, std::string* why);
    std::string ExportTarget() const { return m_exportSettings.Target(); }
    // The collector the next Start exports to, as a view has it now, leaving the settings as they are (an
    // edit they did not take is said when it cannot be exported to).
    void SetExportText(const std::string& text) { m_exportText = text; }
    // The log for the next Start; kept in the settings file when the run keeps its log configuration.
    void SetLogging(bool on);
    void SetLogType(LONG type);
    void SetLogPath(const std::string& path);
    void SetLogLimit(LONG limit);

    // The loop: until Quit, a close or a signal, the duration, or (unless `keepAfterReplay`) the end of
    // the replay. Returns the quit code.
    void SetDuration(DWORD milliseconds) { m_durationMs = milliseconds; }
    void SetKeepAfterReplay(bool keep) { m_keepAfterReplay = keep; }
    int Loop();
    void Quit(int code = 0);

    // The command-line end: the capture thread ends, the table is printed (when asked), the capture stops
    // and the export closes; warnings go to standard error. The exit status: 1 for a damaged capture, a log
    // that failed or records that could not be sent, else 0.
    // `last`, when given, runs where the table is complete, before the capture stops (a final block).
    int Finish(bool printTable, const std::function<void()>& last = nullptr);
    // The end of a run in a window: the capture stops, the export closes.
    void Close();

    // State.
    bool Running() const { return m_capture.IsRunning(); }
    // 1 when the last Start failed (the adapter, or the collector on the command line), else 0.
    int StartStatus() const { return m_exitStatus; }
    bool ReplayEnded() const { return m_replayEnded.load(); } // any thread
    const std::string& Adapter() const { return m_running; }
    // "Capturing on eth0.", "Replay of x.pcap read to its end." with the losses, the export and the notes.
    std::string StateText() const;
    // "Rate: N bytes/s     Since the last refresh: N bytes" while running, else empty.
    std::string RateText() const;
    std::string CounterText() const;
    std::uint64_t OverallRate() const { return m_list.overallRate.load(); }
    std::uint64_t KernelDrops() const { return m_capture.KernelDrops(); }
    int Columns() const;
    CTrafficList& Table() { return m_list; }
    CSettings& Settings() { return m_settings; }
    const IpfixExporter& Exporter() const { return m_exporter; }

    // The picture beyond the Parts' table: the rings of the graph, pairs and programs (traffic_picture.h),
    // sampled once a second while a capture runs.
    TrafficPicture& Picture() { return m_picture; }
    // Which table the printed views show: the Parts' (the default), pairs, or one line per program.
    enum class View { Flows, Pairs, Programs };
    View PrintedView() const { return m_view; }
    // The rows' rates are kept while a view shows them (pairs, programs, the terminal view).
    void KeepRates(bool on);
    // The pairs or the programs as a table: headings and rows with the figures to sort by, the pairs in
    // the table's order and the programs busiest first.
    struct PictureTable {
        std::vector<std::string> headings;
        std::vector<TopRow> rows;
        std::vector<FlowEnds> flows;         // pairs: each row's a-to-b flow, as a view selects it
        std::vector<std::uint32_t> programs; // programs: each row's program (0: none known)
    };
    PictureTable PairsTable() const;
    PictureTable ProgramsTable() const;
    // Whatever the printed view is, as PrintTable prints the Parts' table.
    void PrintView(std::FILE* out) const;

    // The table as tab-separated lines: the headings, one line per row in list order, then the counter
    // text; bytes outside printable ASCII, tabs and backslashes in cells as \DDD. Waits a moment for names
    // and programs still being looked up.
    void PrintTable(std::FILE* out) const;

    static std::string ExportText(const IpfixExporter& exporter);
    static std::string UnsentText(const IpfixExporter& exporter);
    static std::string LostText(std::uint64_t drops);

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
    void SetUpColumns();
    void ShowProgramColumn(bool on);
    // The one place the exporter is opened.
    bool OpenExport();
    void CloseExport();
    void StoreLogConfig();

    enum Timer : UINT_PTR { kRefreshTimer = 1, kEndTimer = 2, kReplayTimer = 3, kTickTimer = 4 };

    CTrafficList& m_list;
    CSettings& m_settings;
    CNSCashe& m_names;
    CServicesParser& m_services;
    CPacketCapture m_capture;
    IpfixExporter m_exporter;
    FlowExportSettings m_exportSettings;
    std::string m_exportText;  // the collector the next Start exports to, as the view last gave it
    std::string m_exportError; // why the running capture does not export
    bool m_strict = false; // command line: a collector that cannot be opened keeps the capture from starting
    bool m_exporting = false; // the capture that runs, or ran last, exports
    bool m_keepLogConfig = false;
    bool m_shownLogging = false; // the logging the views were last told of
    int m_exitStatus = 0;
    std::vector<std::string> m_notes;
    std::string m_filter;
    std::string m_running; // the adapter of the capture that runs
    std::string m_startError;
    std::atomic<bool> m_replayEnded{false}; // the display's status source reads it
    bool m_keepAfterReplay = false;
    DWORD m_durationMs = 0;
    UINT m_tickMs = 0;
    Listener* m_listener = nullptr;
    HWND m_frame = 0;
    HWND m_listView = 0;
    HWND m_counter = 0;
    TrafficPicture m_picture;
    View m_view = View::Flows;
};
