#include "monitor/host/monitor_run.h"

#include "monitor/host/monitor_options.h"
#include "monitor/host/open_error.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/listview_model.h"
#include "platform/user/user.h"

#include <atomic>
#include <map>

namespace {

constexpr UINT kRefreshMs = 1000;
constexpr UINT kReplayPollMs = 20;
constexpr char kRunClass[] = "RavelinkMonitorRun";
constexpr char kLogSection[] = "PACKET LOG";
constexpr char kFilterKey[] = "filter"; // the capture filter, under the main section

// Posted to the run's window by the name cache's resolver thread when a lookup has ended.
constexpr UINT kNamesLooked = WM_APP + 1;
// Posted by the socket owners' worker when answers wait.
constexpr UINT kOwnersAnswered = WM_APP + 2;
// Posted by a view's input thread (InputReady).
constexpr UINT kInputReady = WM_APP + 3;
// The window that hears of ended lookups (the threads are told once; a run may be made again).
std::atomic<HWND> g_notesTo{0};

std::map<HWND, MonitorRun*>& Runs() {
    static std::map<HWND, MonitorRun*> runs; // host's thread only
    return runs;
}

std::string FileOf(const std::string& adapter) {
    return adapter.rfind("file:", 0) == 0 ? adapter.substr(5) : adapter;
}

} // namespace

MonitorRun::MonitorRun(CTrafficList& list, CSettings& settings, CNSCashe& names, CServicesParser& services)
    : m_list(list), m_settings(settings), m_names(names), m_services(services), m_capture(list) {}

MonitorRun::~MonitorRun() {
    Close();
    m_list.SetWindows(0, 0);
    if (m_frame && ::IsWindow(m_frame))
        ::DestroyWindow(m_frame);
    // The resolver thread tells this run's window of its lookups: it ends here, before the program's end
    // takes down what a late note would go through.
    m_names.StopLookingUp();
}

int MonitorRun::Prepare(const MonitorOptions& options, bool commandLine) {
    m_names.SetResolveEnabled(m_settings.nsresolve);
    m_services.SetLookupEnabled(m_settings.portresolve);
    m_list.ipv6 = m_settings.ipv6 != 0 || options.ipv6;
    m_list.programs = m_settings.programs != 0 || options.programs;
    m_list.dnsNames = m_settings.dnsnames != 0 || options.dnsNames;
    m_view = options.byProgram                        ? View::Programs
             : options.pairs || m_settings.pairs != 0 ? View::Pairs
                                                      : View::Flows;
    KeepRates(m_view != View::Flows);

    CIniFile ini(m_settings.GetPath());
    CPacketLog& log = m_list.log;
    m_keepLogConfig = options.Windowed() && !options.logGiven;
    if (m_keepLogConfig) {
        // The window's own log configuration, as it was last left.
        LogConfig saved = LoadLogConfig(ini);
        log.SetPath(saved.path.c_str());
        log.logging = saved.logging ? 1 : 0;
        log.logType = saved.type;
        log.sizeLimit = saved.limit;
    } else {
        log.SetPath(options.logPath.c_str());
        log.logging = options.logPath.empty() ? 0 : 1;
        log.logType = options.logType;
        log.sizeLimit = options.logLimit;
    }

    // Flow export: the settings file's collector, or the command line's.
    m_exportSettings = FlowExportSettings::Load(ini);
    // What the settings file held that could not be taken is said once, here and in the views.
    m_notes = m_settings.Problems();
    m_notes.insert(m_notes.end(), m_exportSettings.problems.begin(), m_exportSettings.problems.end());
    for (const std::string& note : m_notes)
        std::fprintf(stderr, "ravelink-monitor: warning: %s\n", note.c_str());
    std::string message;
    if (!options.exportTo.empty()) {
        if (!m_exportSettings.SetTarget(options.exportTo, &message)) {
            std::fprintf(stderr, "ravelink-monitor: --export: %s\n", message.c_str());
            return 2;
        }
    } else if (!m_exportSettings.collectorProblem.empty()) {
        // As a bad --export is: the flows go nowhere the file did not name.
        if (commandLine) {
            std::fprintf(stderr, "ravelink-monitor: %s\n", m_exportSettings.collectorProblem.c_str());
            return 2;
        }
        m_notes.push_back(m_exportSettings.collectorProblem + "; flows are not exported");
        std::fprintf(stderr, "ravelink-monitor: warning: %s\n", m_notes.back().c_str());
    }
    m_exportText = m_exportSettings.Target();
    m_strict = commandLine;

    // The capture filter: the command line's, else the one the settings file keeps.
    std::string filter = options.filter;
    if (!options.filterGiven) {
        char kept[CIniFile::kPathSize] = "";
        ini.ReadString(CSettings::kMainSection, kFilterKey, "", kept, sizeof kept);
        filter = kept;
    }
    if (!filter.empty() && !SetFilter(filter, &message)) {
        std::string said = (options.filterGiven ? std::string("--filter ")
                                                : std::string(m_settings.GetPath()) + ": filter=") +
                           filter + ": " + message;
        if (commandLine || options.filterGiven) {
            std::fprintf(stderr, "ravelink-monitor: %s\n", said.c_str());
            return 2;
        }
        m_notes.push_back(said + "; every packet is taken");
        std::fprintf(stderr, "ravelink-monitor: warning: %s\n", m_notes.back().c_str());
    }
    m_capture.realtime = options.realtime;
    m_durationMs = options.durationMs;
    return 0;
}

bool MonitorRun::Create(HWND listView, HWND counter) {
    ::InitCommonControls();
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MonitorRun::FrameProc;
    wc.lpszClassName = kRunClass;
    DWORD error = ::GetLastError();
    if (!::RegisterClassA(&wc)) // registered by an earlier run
        ::SetLastError(error);
    m_frame = ::CreateWindowExA(0, kRunClass, "", WS_OVERLAPPED, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (!m_frame)
        return false;
    Runs()[m_frame] = this;
    if (!listView) {
        // No view shows the table: it lives in hidden windows of the run's own.
        listView = ::CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 760, 400, m_frame,
                                     static_cast<HMENU>(1), 0, nullptr);
        counter = ::CreateWindowExA(0, WC_STATICA, "", WS_CHILD, 0, 400, 760, 18, m_frame,
                                    static_cast<HMENU>(2), 0, nullptr);
    }
    m_listView = listView;
    m_counter = counter;
    if (!m_listView || !m_counter)
        return false;
    SetUpColumns();

    // Reverse lookups never run on this thread: a row shows its address until its name is known.
    g_notesTo = m_frame;
    m_names.LookUpInBackground([] {
        if (HWND to = g_notesTo.load())
            ::PostMessageA(to, kNamesLooked, 0, 0);
    });
    m_list.owners.Start([] {
        if (HWND to = g_notesTo.load())
            ::PostMessageA(to, kOwnersAnswered, 0, 0);
    });
    return true;
}

void MonitorRun::SetUpColumns() {
    ListView_SetExtendedListViewStyle(m_listView, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int i = 0; i < CTrafficList::kColumns; ++i) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = i >= 5 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = kColumnWidths[i];
        column.pszText = const_cast<char*>(kHeadings[i]);
        column.iSubItem = i;
        ListView_InsertColumn(m_listView, i, &column);
    }
    m_list.SetWindows(m_listView, m_counter);
    // The counter line as the engine writes it, before its first packet: a capture that takes none shows
    // zeros.
    char text[CTrafficList::kTextSize];
    m_list.CounterText(text);
    ::SetWindowTextA(m_counter, text);
    ShowProgramColumn(m_list.programs.load());
}

void MonitorRun::ShowProgramColumn(bool on) {
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    int at = model ? model->ColumnOfSubItem(CTrafficList::kProgramColumn) : -1;
    if (on && model && at < 0) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = LVCFMT_LEFT;
        column.cx = kProgramColumnWidth;
        column.pszText = const_cast<char*>(kProgramHeading);
        column.iSubItem = CTrafficList::kProgramColumn;
        ListView_InsertColumn(m_listView, CTrafficList::kProgramColumn, &column);
    } else if (!on && at >= 0) {
        ListView_DeleteColumn(m_listView, at);
    }
    m_list.SetProgramColumn(on);
}

int MonitorRun::Columns() const {
    std::shared_ptr<platform::ListViewModel> model = platform::ListViewOf(m_listView);
    return model && model->ColumnOfSubItem(CTrafficList::kProgramColumn) >= 0 ? CTrafficList::kColumns + 1
                                                                              : CTrafficList::kColumns;
}

LRESULT MonitorRun::FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto it = Runs().find(hwnd);
    if (it != Runs().end())
        return it->second->Handle(message, wParam, lParam);
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT MonitorRun::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == kRefreshTimer) {
            if (m_capture.IsRunning())
                m_picture.Sample(m_list);
            m_list.refreshRequest = 1;
            bool logging = m_list.log.logging.load() != 0;
            if (logging != m_shownLogging) {
                m_shownLogging = logging;
                StoreLogConfig();
                if (m_listener)
                    m_listener->OnLoggingChanged();
            }
            if (m_listener)
                m_listener->OnRefresh();
        } else if (wParam == kTickTimer) {
            if (m_listener)
                m_listener->OnTick();
        } else if (wParam == kEndTimer) {
            Quit();
        } else if (wParam == kReplayTimer && !m_replayEnded && m_capture.IsRunning() &&
                   m_capture.ReplayFinished()) {
            m_replayEnded = true;
            if (!m_keepAfterReplay) {
                ::KillTimer(m_frame, kReplayTimer);
                Quit();
            } else if (m_listener) {
                m_listener->OnStateChanged();
            }
        }
        return 0;
    case WM_CLOSE: // a signal, or the view's close
        Quit();
        return 0;
    case kNamesLooked:
        m_list.ShowLookedUpNames();
        return 0;
    case kOwnersAnswered:
        if (m_list.ShowOwners() && m_listener)
            m_listener->OnProgramsChanged();
        return 0;
    case kInputReady:
        if (m_listener)
            m_listener->OnInput();
        return 0;
    case WM_DESTROY:
        if (g_notesTo.load() == m_frame)
            g_notesTo = 0;
        Runs().erase(m_frame);
        return 0;
    default:
        return ::DefWindowProcA(m_frame, message, wParam, lParam);
    }
}

bool MonitorRun::OpenExport() {
    m_exportError.clear();
    m_exporting = false;
    if (m_exportText.empty()) {
        m_exporter.Close();
        m_exportError = m_exportSettings.collectorProblem; // the file's collector, not taken
        return true;
    }
    // The text as it is now: an edit the settings did not take is not exported to.
    FlowExportSettings settings = m_exportSettings;
    std::string why;
    if (!settings.SetTarget(m_exportText, &why) || !m_exporter.Open(settings.ExporterOptions(), &why)) {
        m_exportError = m_exportText + ": " + why;
        if (m_strict)
            std::fprintf(stderr, "ravelink-monitor: cannot export flows to %s: %s\n", m_exportText.c_str(),
                         why.c_str());
        return false;
    }
    m_list.SetFlowSink(&m_exporter, settings.activeSeconds * 1000u);
    m_exporting = true;
    return true;
}

void MonitorRun::CloseExport() {
    m_list.SetFlowSink(nullptr, 0);
    m_exporter.Close(); // its counts stay on show until the next Start
}

bool MonitorRun::Start(const std::string& adapter, std::string* why) {
    if (m_capture.IsRunning())
        return true;
    m_replayEnded = false;
    m_notes.clear(); // said until now; a Start means they were seen
    m_startError.clear();
    m_exitStatus = 0;
    if (!OpenExport() && m_strict) {
        m_exitStatus = 1;
        return false;
    }
    m_picture.Clear();
    if (adapter.rfind("file:", 0) == 0)
        m_picture.local.UsePrivateRanges();
    else
        m_picture.local.UseMachine();
    bool started = m_capture.StartCapture(adapter.c_str()) == 0;
    if (!started) {
        CloseExport();
        m_exporting = false;
    }
    m_running = started ? adapter : std::string();
    // A replay's end is watched for while it runs; a live capture needs no such wake-ups.
    if (started && adapter.rfind("file:", 0) == 0)
        ::SetTimer(m_frame, kReplayTimer, kReplayPollMs, nullptr);
    if (started) {
        char text[CTrafficList::kTextSize];
        m_list.CounterText(text);
        ::SetWindowTextA(m_counter, text);
    } else {
        DWORD code = m_capture.LastOpenError();
        const char* describe = code ? DescribeOpenError(code) : nullptr;
        m_startError = "Could not start on " + adapter + (describe ? ": " + std::string(describe) : ".");
        if (m_strict && describe)
            std::fprintf(stderr, "ravelink-monitor: %s: %s\n", adapter.c_str(), describe);
        if (why)
            *why = describe ? describe : "";
        m_exitStatus = 1;
    }
    // A log that could not be opened has switched logging off.
    m_shownLogging = m_list.log.logging.load() != 0;
    StoreLogConfig();
    if (m_listener) {
        m_listener->OnLoggingChanged();
        m_listener->OnStateChanged();
    }
    return started;
}

void MonitorRun::Stop() {
    ::KillTimer(m_frame, kReplayTimer);
    m_capture.StopCapture();
    CloseExport();
    m_running.clear();
    m_startError.clear();
    if (m_listener)
        m_listener->OnStateChanged();
}

bool MonitorRun::SetFilter(const std::string& expression, std::string* error, bool keep) {
    if (!m_capture.SetFilter(expression, error))
        return false;
    m_filter = expression;
    if (keep)
        m_settings.WriteString(CSettings::kMainSection, kFilterKey, expression.c_str());
    return true;
}

bool MonitorRun::Dropped(BYTE protocol) const {
    return (protocol == 6    ? m_settings.filtertcp
            : protocol == 17 ? m_settings.filterudp
                             : m_settings.filtericmp) != 0;
}

void MonitorRun::SetDrop(BYTE protocol, bool on) {
    INT& filter = protocol == 6    ? m_settings.filtertcp
                  : protocol == 17 ? m_settings.filterudp
                                   : m_settings.filtericmp;
    filter = on ? 1 : 0;
    if (!on)
        return;
    // The protocol's rows go too: at once while stopped, else by the capture thread, which owns the rows
    // while it runs, at its next refresh (asked for now). With IPv6 taken, Drop ICMP covers ICMPv6 too.
    bool icmpv6 = protocol == 1 && m_list.ipv6.load();
    if (m_capture.IsRunning()) {
        m_list.RequestProtocolDelete(protocol);
        if (icmpv6)
            m_list.RequestProtocolDelete(58);
        m_list.refreshRequest = 1;
    } else {
        m_list.DeleteProtocolRows(protocol);
        if (icmpv6)
            m_list.DeleteProtocolRows(58);
    }
}

void MonitorRun::SetHostNames(bool on) {
    m_settings.nsresolve = on ? 1 : 0;
    m_names.SetResolveEnabled(m_settings.nsresolve);
}

void MonitorRun::SetPortNames(bool on) {
    m_settings.portresolve = on ? 1 : 0;
    m_services.SetLookupEnabled(m_settings.portresolve);
}

void MonitorRun::SetIpv6(bool on) { // the capture's next buffer walks with it
    m_settings.ipv6 = on ? 1 : 0;
    m_list.ipv6 = on;
}

void MonitorRun::SetDnsNames(bool on) { // answers seen from now on name the new rows
    m_settings.dnsnames = on ? 1 : 0;
    m_list.dnsNames = on;
    if (!on)
        m_list.answers.Clear(); // gives back the memory they held
}

void MonitorRun::SetPrograms(bool on) {
    m_settings.programs = on ? 1 : 0;
    m_list.programs = on;
    ShowProgramColumn(on);
    if (on)
        m_list.AskOwnersOfAllRows();
    else
        m_list.SetProgramFilter(0);
    if (m_listener)
        m_listener->OnProgramsChanged();
}

void MonitorRun::KeepRates(bool on) {
    m_list.KeepRates(on);
}

void MonitorRun::SetProgramFilter(std::uint32_t program) {
    m_list.SetProgramFilter(program);
}

void MonitorRun::SetIdleSeconds(DWORD seconds) {
    m_settings.idlemilliseconds = seconds * 1000u;
}

bool MonitorRun::SetExportTarget(const std::string& text, bool keep, std::string* why) {
    m_exportText = text;
    if (!m_exportSettings.SetTarget(text, why))
        return false;
    if (keep) {
        CIniFile ini(m_settings.GetPath());
        m_exportSettings.Save(ini);
    }
    return true;
}

void MonitorRun::SetLogging(bool on) { // takes effect at the next start
    m_list.log.logging = on ? 1 : 0;
    m_shownLogging = on;
    StoreLogConfig();
}

void MonitorRun::SetLogType(LONG type) {
    m_list.log.logType = type;
    StoreLogConfig();
}

void MonitorRun::SetLogPath(const std::string& path) {
    m_list.log.SetPath(path.c_str());
    StoreLogConfig();
}

void MonitorRun::SetLogLimit(LONG limit) {
    m_list.log.sizeLimit = limit;
    StoreLogConfig();
}

int MonitorRun::Loop() {
    ::SetTimer(m_frame, kRefreshTimer, kRefreshMs, nullptr);
    if (m_capture.IsRunning() && m_running.rfind("file:", 0) == 0)
        ::SetTimer(m_frame, kReplayTimer, kReplayPollMs, nullptr);
    if (m_durationMs)
        ::SetTimer(m_frame, kEndTimer, m_durationMs, nullptr);
    if (m_tickMs)
        ::SetTimer(m_frame, kTickTimer, m_tickMs, nullptr);
    MSG msg;
    int code = 0;
    for (;;) {
        BOOL got = ::GetMessageA(&msg, 0, 0, 0);
        if (got == 0) {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0)
            break;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    ::KillTimer(m_frame, kRefreshTimer);
    ::KillTimer(m_frame, kReplayTimer);
    ::KillTimer(m_frame, kEndTimer);
    ::KillTimer(m_frame, kTickTimer);
    return code;
}

void MonitorRun::InputReady() const {
    ::PostMessageA(m_frame, kInputReady, 0, 0);
}

void MonitorRun::Quit(int code) {
    ::PostQuitMessage(code);
}

int MonitorRun::Finish(bool printTable, const std::function<void()>& last) {
    m_capture.EndCaptureThread(); // its last buffer is counted as it is logged
    if (printTable) {
        PrintView(stdout);
        std::fflush(stdout);
    }
    if (last)
        last();
    std::string fault = m_capture.ReplayFault();
    std::uint64_t drops = m_capture.KernelDrops();
    m_capture.StopCapture(); // every row's last record goes to the collector
    bool unsent = false;
    if (m_exporter.IsOpen()) {
        m_exporter.Close();
        m_list.SetFlowSink(nullptr, 0);
        if (printTable) {
            std::printf("%s\n", ExportText(m_exporter).c_str());
            std::fflush(stdout);
        }
        // The collector misses them: the run did not do all it was asked to.
        unsent = m_exporter.Lost() != 0;
        if (unsent)
            std::fprintf(stderr, "ravelink-monitor: warning: %s\n", UnsentText(m_exporter).c_str());
    }
    if (!fault.empty())
        std::fprintf(stderr, "ravelink-monitor: warning: %s: %s\n", FileOf(m_running).c_str(), fault.c_str());
    // The table and the log miss what the kernel dropped; the run itself went as asked.
    if (drops)
        std::fprintf(stderr, "ravelink-monitor: warning: %s: %s\n", m_running.c_str(),
                     LostText(drops).c_str());
    return fault.empty() && !m_list.log.HadFailure() && !unsent ? 0 : 1;
}

void MonitorRun::Close() {
    m_capture.StopCapture();
    m_list.SetFlowSink(nullptr, 0);
}

MonitorRun::LogConfig MonitorRun::LoadLogConfig(CIniFile& ini) {
    LogConfig c;
    char path[CIniFile::kPathSize] = "";
    c.logging = ini.ReadInt(kLogSection, "logging", 0) != 0;
    c.type = ini.ReadInt(kLogSection, "logtype", 0);
    ini.ReadString(kLogSection, "logpath", "", path, sizeof path);
    c.path = path;
    INT limit = ini.ReadInt(kLogSection, "loglimit", 0x7FFFFFFF);
    c.limit = limit < 0 ? 0x7FFFFFFF : limit;
    return c;
}

void MonitorRun::SaveLogConfig(CIniFile& ini, const LogConfig& c) {
    ini.WriteInt(kLogSection, "logging", c.logging ? 1 : 0);
    ini.WriteInt(kLogSection, "logtype", c.type);
    ini.WriteString(kLogSection, "logpath", c.path.c_str());
    ini.WriteInt(kLogSection, "loglimit", c.limit);
}

void MonitorRun::StoreLogConfig() {
    if (!m_keepLogConfig)
        return; // the command line's log options are not kept
    CIniFile ini(m_settings.GetPath());
    const CPacketLog& log = m_list.log;
    SaveLogConfig(ini, {log.logging.load() != 0, log.logType.load(), log.GetPath(), log.sizeLimit.load()});
}
