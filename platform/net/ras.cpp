/*
 * Presents dial-up links as remote access connections, reports their statistics and hangs them up.
 * Each of the three calls takes a new Snapshot, which lists the links and matches them against one
 * locked, process-wide table, so a link keeps its handle from call to call. Enumerating hands the
 * handles out; the other two look a handle up in their own snapshot, so one whose link has gone
 * gives ERROR_INVALID_HANDLE.
 */
#include "platform/net/ras.h"

#include "platform/kernel/modules.h"
#include "platform/net/dialup_links.h"
#include "platform/net/iphlpapi.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

using namespace platform::net;

namespace {

// A handle names one link of one namespace (and link root) for as long as the link stays a connection;
// handles are never given out twice.
struct Connection {
    HRASCONN handle = 0;
    std::string root;
    std::uint64_t netns = 0;
    std::uint32_t ifindex = 0;
    std::string ifname;
    std::int64_t firstSeenMs = 0;
};

struct Table {
    std::mutex lock;
    std::vector<Connection> connections;
    HRASCONN next = 0x000A0001;
};

// Never deleted, so calls made while the process is exiting still find a live table.
Table& Connections() {
    static auto* table = new Table();
    return *table;
}

struct Current {
    DialUpLink link;
    Connection connection;
};

// The connections now, each with its handle; connections of this namespace that ended are forgotten.
std::vector<Current> Snapshot() {
    // The links, root, namespace and time are all gathered before the lock is taken, so a slow
    // listing holds up no other caller.
    std::vector<DialUpLink> links = ListDialUpLinks();
    std::string root = GetDialUpRoots().sysfs;
    std::uint64_t netns = CurrentNetworkNamespace();
    std::int64_t now = UnixMilliseconds();
    auto& t = Connections();
    std::lock_guard<std::mutex> hold(t.lock);
    std::vector<Current> out;
    std::vector<Connection> kept;
    // This listing says nothing about links of another root or namespace, so their entries stay.
    for (auto& c : t.connections)
        if (c.root != root || c.netns != netns)
            kept.push_back(c);
    for (auto& link : links) {
        Connection found;
        // Index and name must both match: if ppp0 goes with index 7 and comes back with index 9,
        // it is a new connection with a new handle.
        for (auto& c : t.connections)
            if (c.root == root && c.netns == netns && c.ifindex == link.ifindex && c.ifname == link.ifname)
                found = c;
        // Handle 0 marks "not found", which is why next steps over 0 below.
        if (found.handle == 0) {
            found = {t.next++, root, netns, link.ifindex, link.ifname, now};
            if (t.next == 0)
                t.next = 1;
        }
        kept.push_back(found);
        out.push_back({std::move(link), found});
    }
    t.connections = std::move(kept);
    return out;
}

// A link still listed after this gets a new handle and a new firstSeenMs from the next Snapshot.
void Forget(HRASCONN handle) {
    auto& t = Connections();
    std::lock_guard<std::mutex> hold(t.lock);
    std::erase_if(t.connections, [&](const Connection& c) { return c.handle == handle; });
}

template <std::size_t N> void CopyText(char (&to)[N], const std::string& from) {
    std::size_t n = std::min(from.size(), N - 1);
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// The records have 32-bit counters, so larger counts wrap: 4294967301 is reported as 5.
DWORD Low32(std::uint64_t v) {
    return static_cast<DWORD>(v & 0xFFFFFFFFu);
}

} // namespace

DWORD RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size, LPDWORD count) {
    if (!size || !count)
        return ERROR_INVALID_PARAMETER;
    // Only the first record's dwSize is read; a null buffer skips the check so that a caller can
    // ask for the size.
    if (connections && connections->dwSize != sizeof(RASCONNA))
        return ERROR_INVALID_SIZE;
    std::vector<Current> now = Snapshot();
    auto needed = static_cast<DWORD>(now.size() * sizeof(RASCONNA));
    // With two connections, 824 bytes are needed, so a *size of 412 fails here. With none, even a
    // null buffer succeeds, with size and count 0.
    if (!now.empty() && (!connections || *size < needed)) {
        *size = needed;
        *count = static_cast<DWORD>(now.size());
        return ERROR_BUFFER_TOO_SMALL;
    }
    for (std::size_t i = 0; i < now.size(); ++i) {
        RASCONNA& r = connections[i];
        std::memset(&r, 0, sizeof r);
        r.dwSize = sizeof(RASCONNA);
        r.hrasconn = now[i].connection.handle;
        CopyText(r.szEntryName, now[i].link.entryName);
        CopyText(r.szDeviceType, now[i].link.deviceType);
        CopyText(r.szDeviceName, now[i].link.deviceName);
    }
    *size = needed;
    *count = static_cast<DWORD>(now.size());
    return ERROR_SUCCESS;
}

DWORD RasGetConnectionStatistics(HRASCONN connection, PRAS_STATS statistics) {
    if (!statistics)
        return ERROR_INVALID_PARAMETER;
    if (statistics->dwSize != sizeof(RAS_STATS))
        return ERROR_INVALID_SIZE;
    for (const auto& c : Snapshot()) {
        if (c.connection.handle != connection || connection == 0)
            continue;
        const DialUpLink& l = c.link;
        // A link with no known start time counts from when the table first saw it.
        std::int64_t since = l.upSinceMs.value_or(c.connection.firstSeenMs);
        // The wall clock can be set back, which would make the difference negative; 0 is given
        // instead.
        std::int64_t duration = std::max<std::int64_t>(0, UnixMilliseconds() - since);
        // Fields not set below, such as the compression ratios, stay 0.
        RAS_STATS s{};
        s.dwSize = sizeof(RAS_STATS);
        s.dwBytesXmited = Low32(l.bytesSent);
        s.dwBytesRcved = Low32(l.bytesReceived);
        s.dwFramesXmited = Low32(l.framesSent);
        s.dwFramesRcved = Low32(l.framesReceived);
        s.dwCrcErr = Low32(l.crcErrors);
        s.dwFramingErr = Low32(l.framingErrors);
        s.dwHardwareOverrunErr = Low32(l.hardwareOverruns);
        s.dwBufferOverrunErr = Low32(l.bufferOverruns);
        s.dwBps = l.speedBps;
        // Milliseconds in 32 bits wrap after about 49.7 days.
        s.dwConnectDuration = Low32(static_cast<std::uint64_t>(duration));
        *statistics = s;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_HANDLE;
}

DWORD RasHangUpA(HRASCONN connection) {
    for (const auto& c : Snapshot()) {
        if (c.connection.handle != connection || connection == 0)
            continue;
        int err = EndDialUpLink(c.link);
        // Only success forgets the handle; after a refusal it stays good for another try while the
        // link is listed.
        switch (err) {
        case 0:
            Forget(connection); // the connection is ending: its handle is done with
            return ERROR_SUCCESS;
        case EPERM:
        case EACCES:
            return ERROR_ACCESS_DENIED;
        case ESRCH:
        case ENODEV:
            return ERROR_INVALID_HANDLE;
        default:
            return ERROR_GEN_FAILURE;
        }
    }
    return ERROR_INVALID_HANDLE;
}

namespace platform::net {

void RegisterRasModule(const char* without) {
    ModuleExports exports;
    exports.routines["RasEnumConnectionsA"] = reinterpret_cast<FARPROC>(&RasEnumConnectionsA);
    exports.routines["RasGetConnectionStatistics"] = reinterpret_cast<FARPROC>(&RasGetConnectionStatistics);
    exports.routines["RasHangUpA"] = reinterpret_cast<FARPROC>(&RasHangUpA);
    if (without)
        exports.routines.erase(without);
    RegisterModule("rasapi32", std::move(exports));
    // Links without a pppd have no record of when they came up: count from now for those already up.
    Snapshot();
}

} // namespace platform::net
