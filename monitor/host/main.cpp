// ravelink-monitor: the packet monitor engine driven from the command line. Captures live or replays a
// capture file into the traffic table and writes the packet log, shown in a browser window, live in the
// terminal, or printed; the monitoring run (monitor_run.h) is the same under each.
#include "monitor/host/globals.h"
#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_run.h"
#include "monitor/host/monitor_window.h"
#include "monitor/host/text_views.h"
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
int RunWindow(const MonitorOptions& options, platform::display::DisplaySession& session, MonitorRun& run) {
    session.Server()->SetStatusSource([&run] {
        return "{\"running\":" + std::string(run.Running() ? "true" : "false") +
               ",\"replayEnded\":" + (run.ReplayEnded() ? "true" : "false") +
               ",\"packets\":" + std::to_string(g_trafficList.packetCounter.load()) + "}";
    });

    std::vector<std::pair<std::string, std::string>> adapters;
    Adapters(&adapters); // none listed: a capture file can still be replayed
    CMonitorWindow window(run);
    window.SetAdapters(adapters, options.adapter);
    window.SetInteractive(true);
    if (!window.Create(true)) {
        std::fprintf(stderr, "ravelink-monitor: cannot create the monitor's window\n");
        return 1;
    }
    g_frame = run.Frame();
    session.Show();
    if (!options.adapter.empty())
        window.StartSelected();
    run.Loop();
    run.Close();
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

    // SIGINT and SIGTERM close the run's window, which ends the capture as the end of a replay does.
    platform::display::EndOnSignals([] { return g_frame.load(); }, WM_CLOSE);

    MonitorRun run(g_trafficList, g_settings, g_nsCache, g_services);
    if (int status = run.Prepare(options, !options.Windowed()))
        return status;
    // Without a window there is no screen: the engine's message boxes go to standard error.
    platform::display::DisplaySession::Setup setup;
    setup.program = "ravelink-monitor";
    setup.options = options.display;
    setup.options.headless = !options.Windowed();
    auto session = platform::display::DisplaySession::Start(setup);
    if (!session)
        return 1;
    if (options.Windowed())
        return RunWindow(options, *session, run);

    if (!run.Create()) {
        std::fprintf(stderr, "ravelink-monitor: cannot create the monitor's table\n");
        return 1;
    }
    g_frame = run.Frame();
    int status;
    if (options.top) {
        status = RunTop(run, options);
    } else if (options.printEverySeconds) {
        status = RunPrintEvery(run, options);
    } else if (!run.Start(options.adapter)) {
        status = run.StartStatus() ? run.StartStatus() : 1;
    } else {
        run.Loop();
        status = run.Finish(options.printTable);
    }
    g_frame = 0;
    return status;
}
