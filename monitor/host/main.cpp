// ravelink-monitor: the packet monitor engine driven from the command line. Captures live or replays a
// capture file into the traffic table, writes the packet log, and prints the table at the end.
#include "monitor/host/globals.h"
#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_window.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/net/packet32.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<HWND> g_frame{0};

// SIGINT and SIGTERM close the monitor's window, which ends the capture the way the end of a replay does.
void StartSignalThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0)
                continue;
            for (;;) { // the window may not exist yet
                HWND frame = g_frame.load();
                if (frame && ::PostMessageA(frame, WM_CLOSE, 0, 0))
                    break;
                ::Sleep(20);
            }
        }
    }).detach();
}

const char* DescribeOpenError(DWORD code) {
    switch (code) {
    case ERROR_BAD_UNIT:
        return "there is no such network interface (--list-adapters shows them)";
    case ERROR_ACCESS_DENIED:
        return "no right to capture there: run as root or grant the program cap_net_raw (see the README), "
               "or the file cannot be read";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "the capture file does not exist";
    case ERROR_BAD_FORMAT:
        return "the file is not a pcap or pcapng capture";
    case ERROR_NOT_SUPPORTED:
        return "the link layer of this adapter or capture is not supported";
    case ERROR_NOT_READY:
        return "the interface is down";
    case ERROR_MOD_NOT_FOUND:
        return "the packet driver is missing";
    default:
        return nullptr;
    }
}

int ListAdapters() {
    ULONG size = 0;
    PacketGetAdapterNames(nullptr, &size);
    std::vector<char> names(size ? size : 2);
    size = static_cast<ULONG>(names.size());
    if (!PacketGetAdapterNames(names.data(), &size)) {
        std::fprintf(stderr, "ravelink-monitor: cannot list the adapters (error %u)\n", ::GetLastError());
        return 1;
    }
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
        std::printf("%s\t%s\n", name.c_str(), description.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    MonitorOptions options;
    std::string message;
    switch (ParseMonitorOptions(argc, argv, &options, &message)) {
    case ParseResult::Done:
        std::fputs(message.c_str(), stdout);
        return 0;
    case ParseResult::Error:
        std::fprintf(stderr, "%s\n", message.c_str());
        return 2;
    case ParseResult::Run:
        break;
    }
    if (!options.dataDir.empty()) {
        // The global objects read their data before main; start again so they see the chosen directory.
        const char* current = std::getenv("RAVELINK_DATA_DIR");
        if (!current || options.dataDir != current) {
            setenv("RAVELINK_DATA_DIR", options.dataDir.c_str(), 1);
            execv("/proc/self/exe", argv);
            std::perror("ravelink-monitor: cannot restart with the data directory");
            return 1;
        }
        platform::SetDataDirectory(options.dataDir);
    }
    platform::RegisterPacketDriverModule();
    if (options.listAdapters)
        return ListAdapters();

    StartSignalThread();
    // No screen: the engine's message boxes go to standard error.
    platform::SetScreen(std::make_shared<platform::HeadlessScreen>());

    g_nsCache.SetResolveEnabled(g_settings.nsresolve);
    g_services.SetLookupEnabled(g_settings.portresolve);
    CPacketLog& log = g_trafficList.log;
    log.SetPath(options.logPath.c_str());
    log.logging = options.logPath.empty() ? 0 : 1;
    log.logType = options.logType;
    log.sizeLimit = options.logLimit;

    CPacketCapture capture(g_trafficList);
    CMonitorWindow window(g_trafficList, capture);
    if (!window.Create(false)) {
        std::fprintf(stderr, "ravelink-monitor: cannot create the monitor's window\n");
        return 1;
    }
    g_frame = window.Frame();
    if (capture.StartCapture(options.adapter.c_str()) != 0) {
        if (const char* why = DescribeOpenError(capture.LastOpenError()))
            std::fprintf(stderr, "ravelink-monitor: %s: %s\n", options.adapter.c_str(), why);
        return 1;
    }
    window.SetDuration(options.durationMs);
    window.RunMessageLoop();
    if (options.printTable) {
        window.PrintTable(stdout);
        std::fflush(stdout);
    }
    capture.StopCapture();
    g_frame = 0;
    return 0;
}
