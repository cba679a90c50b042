// The machine's dial-up connections as Linux has them: point-to-point links that are up (ppp links, mobile
// broadband, tunnels), read from sysfs and from the run directory where pppd records its links. Plain
// types only, so that the RAS side can use it without the system's headers.
//
// Threads: any function may be called from any thread; the roots a test sets are locked and read as a copy
// at each listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::net {

// The fastest line the connection statistics can carry in bits per second (32 bits).
constexpr std::uint64_t kMaxSpeedBps = 0xFFFFFFFFu;

struct DialUpLink {
    std::uint32_t ifindex = 0;
    std::string ifname;
    std::string entryName;  // pppd's link name when it recorded one, else the interface name
    std::string deviceType; // "modem" for ppp links, "vpn" for other point-to-point links
    std::string deviceName; // pppd's serial line when known, else the interface name
    std::uint64_t bytesSent = 0, bytesReceived = 0, framesSent = 0, framesReceived = 0;
    std::uint64_t crcErrors = 0, framingErrors = 0, hardwareOverruns = 0, bufferOverruns = 0;
    // 0 when neither the kernel nor the serial line knows it, or when it is above kMaxSpeedBps.
    std::uint32_t speedBps = 0;
    // When the link came up (Unix milliseconds), when pppd's pid file tells.
    std::optional<std::int64_t> upSinceMs;
    int pppdPid = 0; // the live pppd of the link, or 0
};

// Where links are read from: the sysfs root (its class/net) and pppd's run directory; the environment's
// RAVELINK_SYSFS and RAVELINK_PPP_RUN_DIR, when set, take the place of /sys and /run.
struct DialUpRoots {
    std::string sysfs = "/sys";
    std::string run = "/run";
};
void SetDialUpRoots(const DialUpRoots& roots);
DialUpRoots GetDialUpRoots();

// The rule for a dial-up link, shared with the connected-state query.
bool IsDialUpLink(const std::string& name, std::uint16_t hardwareType, std::uint32_t flags);

// The dial-up links now, in the kernel's interface order.
std::vector<DialUpLink> ListDialUpLinks();

// Ends a link as poff does: SIGTERM to its pppd; without one, the link is set down over rtnetlink when the
// calling thread's namespace has a link of that index and name. 0 or an errno value.
int EndDialUpLink(const DialUpLink& link);

// The calling thread's network namespace, so that link indexes of two namespaces are not confused.
std::uint64_t CurrentNetworkNamespace();

std::int64_t UnixMilliseconds();

} // namespace platform::net
