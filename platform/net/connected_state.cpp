/*
 * Tells whether the machine is online by matching the links of its default routes against the
 * kernel's link list and classing each match as modem or LAN. A state fixed by a test replaces
 * that query; without one, each call asks the kernel afresh. Calls are counted either way.
 */
#include "platform/net/wininet.h"

#include "platform/net/dialup_links.h"
#include "platform/net/rtnetlink.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

using namespace platform::net;

namespace {

// Guards g_fixed; the counter is atomic and is raised without the lock.
std::mutex g_lock;
std::optional<ConnectedState> g_fixed;
std::atomic<int> g_queries{0};

bool ProxyConfigured() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no proxy.
        if (value && *value)
            return true;
    }
    return false;
}

ConnectedState Query() {
    ConnectedState state;
    std::vector<std::uint32_t> routeLinks;
    std::vector<KernelLink> links;
    // A failed dump and a missing default route end alike, with the state left at its defaults.
    if (DumpDefaultRouteLinks(routeLinks) != 0 || routeLinks.empty() || DumpLinks(links) != 0)
        return state;
    // Flags add up over the routes: one through a dial-up link and one through Ethernet set both
    // the modem and the LAN flag.
    for (std::uint32_t ifindex : routeLinks)
        for (const auto& l : links)
            if (l.ifindex == ifindex)
                state.flags |= IsDialUpLink(l.name, l.hardwareType, l.flags) ? INTERNET_CONNECTION_MODEM
                                                                             : INTERNET_CONNECTION_LAN;
    if (state.flags == 0)
        return state; // the routes name links that are gone
    state.connected = TRUE;
    // Looked at only once a link was found, because a proxy setting alone is no connection.
    if (ProxyConfigured())
        state.flags |= INTERNET_CONNECTION_PROXY;
    return state;
}

} // namespace

BOOL InternetGetConnectedState(LPDWORD flags, DWORD) {
    ++g_queries;
    std::optional<ConnectedState> fixed;
    {
        // Copied out so that the lock is not held while Query talks to the kernel.
        std::lock_guard<std::mutex> hold(g_lock);
        fixed = g_fixed;
    }
    ConnectedState state = fixed ? *fixed : Query();
    if (flags)
        *flags = state.flags;
    return state.connected;
}

namespace platform::net {

void SetConnectedStateForTesting(std::optional<ConnectedState> state) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_fixed = state;
    // Restarts the count, so a test sees only the calls made after its own setting.
    g_queries = 0;
}

int ConnectedStateQueriesForTesting() {
    return g_queries.load();
}

} // namespace platform::net
