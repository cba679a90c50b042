// ravelink-monitor: the packet monitor engine driven from the command line. Captures live or replays a
// capture file into the traffic table, writes the packet log, and prints the table at the end.
#include "monitor/host/flow_export_settings.h"
#include "monitor/host/globals.h"
#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_window.h"
#include "monitor/host/open_error.h"
#include "platform/display/display_session.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/kernel/process_start.h"
#include "platform/net/packet32.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "platform/user/window_manager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace {

std::atomic<HWND> g_frame{0};

// The traffic table keeps an index slot, a record and a list view row per flow, reached in the packets'
// order, not the memory's: with 100 000 flows in 4 KB pages most packets cost TLB misses, and the table's
// growth a page fault every few rows. So the main heap (where the host's thread allocates them) grows in
// large steps, and the kernel is asked to back it with huge pages. Best effort: where transparent huge
// pages are off, nothing changes but the steps.
void BackHeapWithHugePages() {
    constexpr int kStep = 64 << 20; // address space only, until touched
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    ::mallopt(M_TOP_PAD, kStep);
    // Grows the heap by one step now (volatile: the compiler may drop an unused malloc and free).
    void* volatile grow = std::malloc(::mallinfo2().keepcost + 4096);
    std::free(grow);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long start = 0, end = 0;
        if (line.ends_with("[heap]") && std::sscanf(line.c_str(), "%lx-%lx", &start, &end) == 2 &&
            end > start)
            ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

// The driver's adapters as (name, description); false when it cannot list them.
bool Adapters(std::vector<std::pair<std::string, std::string>>* out) {
    ULONG size = 0;
    PacketGetAdapterNames(nullptr, &size);
    std::vector<char> names(size ? size : 2);
    size = static_cast<ULONG>(names.size());
    if (!PacketGetAdapterNames(names.data(), &size))
        return false;
    names.push_back('\0'); // the walk below always meets an end
    names.push_back('\0');
    // Names up to an empty one, then the descriptions in the same order.
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at < names.size() && names[at]) {
        list.emplace_back(&names[at]);
        at += list.back().size() + 1;
    }
    ++at;
    for (const std::string& name : list) {
        std::string description = at < names.size() ? std::string(&names[at]) : std::string();
        at += description.size() + 1;
        out->emplace_back(name, description);
    }
    return true;
}

int ListAdapters() {
    std::vector<std::pair<std::string, std::string>> list;
    if (!Adapters(&list)) {
        std::fprintf(stderr, "ravelink-monitor: cannot list the adapters (error %u)\n", ::GetLastError());
        return 1;
    }
    for (auto& [name, description] : list)
        std::printf("%s\t%s\n", name.c_str(), description.c_str());
    return 0;
}

// The monitor as a window of the display: the person picks the adapter, starts and stops, and edits the
// settings and the log there; the engine's message boxes appear on the page.
int RunWindow(const MonitorOptions& options, platform::display::DisplaySession& session,
              CPacketCapture& capture, CMonitorWindow& window) {
    session.Server()->SetStatusSource([&window, &capture] {
        return "{\"running\":" + std::string(capture.IsRunning() ? "true" : "false") +
               ",\"replayEnded\":" + (window.ReplayEnded() ? "true" : "false") +
               ",\"packets\":" + std::to_string(g_trafficList.packetCounter.load()) + "}";
    });

    std::vector<std::pair<std::string, std::string>> adapters;
    Adapters(&adapters); // none listed: a capture file can still be replayed
    window.SetAdapters(adapters, options.adapter);
    window.SetErrorDescriber(&DescribeOpenError);
    window.SetInteractive(true);
    if (!window.Create(true)) {
        std::fprintf(stderr, "ravelink-monitor: cannot create the monitor's window\n");
        return 1;
    }
    g_frame = window.Frame();
    session.Show();
    if (!options.adapter.empty())
        window.StartSelected();
    window.SetDuration(options.durationMs);
    window.RunMessageLoop();
    capture.StopCapture();
    g_trafficList.SetFlowSink(nullptr, 0);
    g_frame = 0;
    ::DestroyWindow(window.Frame());
    session.Stop();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    MonitorOptions options;
    std::string message;
    auto parsed = ParseMonitorOptions(argc, argv, &options, &message);
    // --help and errors end without the exit that writes the settings back: nothing is touched.
    if (parsed != platform::CommandLine::Result::Run)
        std::_Exit(platform::ReportParse(parsed, message));
    if (!options.dataDir.empty() &&
        !platform::StartWithDataDirectory(options.dataDir, argv, "ravelink-monitor"))
        return 1;
    BackHeapWithHugePages();
    platform::RegisterPacketDriverModule();
    if (options.listAdapters)
        return ListAdapters();

    // SIGINT and SIGTERM close the monitor's window, which ends the capture as the end of a replay does.
    platform::display::EndOnSignals([] { return g_frame.load(); }, WM_CLOSE);

    g_nsCache.SetResolveEnabled(g_settings.nsresolve);
    g_services.SetLookupEnabled(g_settings.portresolve);
    g_trafficList.ipv6 = g_settings.ipv6 != 0 || options.ipv6;
    g_trafficList.programs = g_settings.programs != 0 || options.programs;
    g_trafficList.dnsNames = g_settings.dnsnames != 0 || options.dnsNames;
    CPacketLog& log = g_trafficList.log;
    if (options.Windowed() && !options.logGiven) {
        // The window's own log configuration, as it was last left.
        CIniFile ini(g_settings.GetPath());
        CMonitorWindow::LogConfig saved = CMonitorWindow::LoadLogConfig(ini);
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
    CIniFile exportIni(g_settings.GetPath());
    FlowExportSettings exportSettings = FlowExportSettings::Load(exportIni);
    // What the settings file held that could not be taken is said once, here and in the window.
    std::vector<std::string> notes = g_settings.Problems();
    notes.insert(notes.end(), exportSettings.problems.begin(), exportSettings.problems.end());
    for (const std::string& note : notes)
        std::fprintf(stderr, "ravelink-monitor: warning: %s\n", note.c_str());
    if (!options.exportTo.empty()) {
        if (!exportSettings.SetTarget(options.exportTo, &message)) {
            std::fprintf(stderr, "ravelink-monitor: --export: %s\n", message.c_str());
            return 2;
        }
    } else if (!exportSettings.collectorProblem.empty()) {
        // As a bad --export is: the flows go nowhere the file did not name.
        if (!options.Windowed()) {
            std::fprintf(stderr, "ravelink-monitor: %s\n", exportSettings.collectorProblem.c_str());
            return 2;
        }
        notes.push_back(exportSettings.collectorProblem + "; flows are not exported");
        std::fprintf(stderr, "ravelink-monitor: warning: %s\n", notes.back().c_str());
    }
    IpfixExporter exporter;

    CPacketCapture capture(g_trafficList);
    CMonitorWindow window(g_trafficList, capture);
    window.BindSettings(&g_settings, &g_nsCache, &g_services);
    window.BindExport(&exporter, &exportSettings);
    window.SetSettingsNotes(notes);
    // Without a window there is no screen: the engine's message boxes go to standard error.
    platform::display::DisplaySession::Setup setup;
    setup.program = "ravelink-monitor";
    setup.options = options.display;
    setup.options.headless = !options.Windowed();
    auto session = platform::display::DisplaySession::Start(setup);
    if (!session)
        return 1;
    if (options.Windowed())
        return RunWindow(options, *session, capture, window);

    if (!window.Create(false)) {
        std::fprintf(stderr, "ravelink-monitor: cannot create the monitor's window\n");
        return 1;
    }
    g_frame = window.Frame();
    if (exportSettings.Enabled()) {
        std::string error;
        if (!exporter.Open(exportSettings.ExporterOptions(), &error)) {
            std::fprintf(stderr, "ravelink-monitor: cannot export flows to %s: %s\n",
                         exportSettings.Target().c_str(), error.c_str());
            return 1;
        }
        g_trafficList.SetFlowSink(&exporter, exportSettings.activeSeconds * 1000u);
    }
    if (capture.StartCapture(options.adapter.c_str()) != 0) {
        if (const char* why = DescribeOpenError(capture.LastOpenError()))
            std::fprintf(stderr, "ravelink-monitor: %s: %s\n", options.adapter.c_str(), why);
        return 1;
    }
    window.SetDuration(options.durationMs);
    window.RunMessageLoop();
    capture.EndCaptureThread(); // its last buffer is counted as it is logged
    if (options.printTable) {
        window.PrintTable(stdout);
        std::fflush(stdout);
    }
    std::string fault = capture.ReplayFault();
    std::uint64_t drops = capture.KernelDrops();
    capture.StopCapture(); // every row's last record goes to the collector
    bool unsent = false;
    if (exporter.IsOpen()) {
        exporter.Close();
        g_trafficList.SetFlowSink(nullptr, 0);
        if (options.printTable) {
            std::printf("%s\n", CMonitorWindow::ExportText(exporter).c_str());
            std::fflush(stdout);
        }
        // The collector misses them: the run did not do all it was asked to.
        unsent = exporter.Lost() != 0;
        if (unsent)
            std::fprintf(stderr, "ravelink-monitor: warning: %s\n",
                         CMonitorWindow::UnsentText(exporter).c_str());
    }
    g_frame = 0;
    if (!fault.empty()) {
        std::string file =
            options.adapter.rfind("file:", 0) == 0 ? options.adapter.substr(5) : options.adapter;
        std::fprintf(stderr, "ravelink-monitor: warning: %s: %s\n", file.c_str(), fault.c_str());
    }
    // The table and the log miss what the kernel dropped; the run itself went as asked.
    if (drops)
        std::fprintf(stderr, "ravelink-monitor: warning: %s: %s\n", options.adapter.c_str(),
                     CMonitorWindow::LostText(drops).c_str());
    return fault.empty() && !log.HadFailure() && !unsent ? 0 : 1;
}
