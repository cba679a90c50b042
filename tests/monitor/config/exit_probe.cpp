// A program holding the configuration globals in the order the real program declares them. It prints what
// it read, then waits for SIGTERM or SIGINT and ends normally, so the settings are written back.
#include "monitor/config/ns_cache.h"
#include "monitor/config/protocol_names.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "platform/kernel/paths.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Runs before the globals below: the test decides where the program seems to live.
const bool g_pathSet = [] {
    if (const char* exe = std::getenv("EXIT_PROBE_EXE"))
        platform::SetExecutablePathForTesting(exe);
    return true;
}();

struct TrafficList {
    TrafficList() { CompleteProtocolNames(); }
    virtual ~TrafficList() = default;
};

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

} // namespace

TrafficList g_trafficList;
CNSCashe g_nameCache;
CServicesParser g_services;
CSettings g_settings;

int main() {
    // As the program does with --data-dir.
    if (const char* data = std::getenv("EXIT_PROBE_DATA_DIR"))
        platform::SetDataDirectory(data);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    sigprocmask(SIG_BLOCK, &block, &old);

    const char* before = g_services.FindService(80, 6);
    g_services.SetLookupEnabled(1);
    const char* after = g_services.FindService(80, 6);
    std::printf("srcaddr=%d idlemilliseconds=%u port80=%s/%s proto255=%s\nready\n", g_settings.srcaddr,
                g_settings.idlemilliseconds, before ? before : "-", after ? after : "-",
                GetProtocolName(255));
    std::fflush(stdout);
    while (!g_stop)
        sigsuspend(&old);
    return 0;
}
