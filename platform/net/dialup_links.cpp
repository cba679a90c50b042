#include "platform/net/dialup_links.h"

#include "platform/net/rtnetlink.h"

#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if_arp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::net {
namespace {

constexpr std::uint32_t kFlagUp = 0x1;            // IFF_UP
constexpr std::uint32_t kFlagLoopback = 0x8;      // IFF_LOOPBACK
constexpr std::uint32_t kFlagPointToPoint = 0x10; // IFF_POINTOPOINT

std::mutex g_rootsLock;
// Tests that start the program point it at links of their own, so that its Stop cannot end the machine's.
DialUpRoots& Roots() {
    static auto* roots = [] {
        auto* r = new DialUpRoots();
        if (const char* sysfs = std::getenv("RAVELINK_SYSFS"); sysfs && *sysfs)
            r->sysfs = sysfs;
        if (const char* run = std::getenv("RAVELINK_PPP_RUN_DIR"); run && *run)
            r->run = run;
        return r;
    }();
    return *roots;
}

std::optional<std::string> ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

// A whole number from a sysfs-style file: decimal, or hexadecimal with 0x.
std::optional<std::uint64_t> ReadNumber(const std::string& path) {
    auto line = ReadLine(path);
    if (!line || line->empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(line->c_str(), &end, 0);
    if (errno != 0 || end == line->c_str() || value < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::optional<std::int64_t> ModifiedMs(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// The pid a pid file names, when that process is a live pppd: a stale file may name someone else by now.
int LivePppd(const std::string& pidFile) {
    auto line = ReadLine(pidFile);
    if (!line)
        return 0;
    char* end = nullptr;
    long pid = std::strtol(line->c_str(), &end, 10);
    if (end == line->c_str() || pid <= 1 || pid > 0x3FFFFFFF)
        return 0;
    auto comm = ReadLine("/proc/" + std::to_string(pid) + "/comm");
    return comm && *comm == "pppd" ? static_cast<int>(pid) : 0;
}

// pppd's serial line: the first terminal among its descriptors past the standard three, and its speed.
void ReadSerialLine(int pid, DialUpLink& link) {
    std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir)
        return; // another user's pppd: its descriptors are not ours to see
    std::vector<int> fds;
    while (dirent* e = readdir(dir)) {
        int fd = std::atoi(e->d_name);
        if (fd > 2)
            fds.push_back(fd);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (int fd : fds) {
        std::string entry = fdDir + "/" + std::to_string(fd);
        char target[256] = {};
        ssize_t n = readlink(entry.c_str(), target, sizeof target - 1);
        if (n <= 0 || std::string(target, static_cast<std::size_t>(n)).rfind("/dev/", 0) != 0)
            continue;
        struct stat st {};
        if (stat(entry.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
            continue;
        int tty = open(entry.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (tty < 0)
            continue;
        termios2 t{};
        bool isTty = ioctl(tty, TCGETS2, &t) == 0;
        close(tty);
        if (!isTty)
            continue;
        link.deviceName = std::string(target, static_cast<std::size_t>(n));
        if (t.c_ospeed != 0)
            link.speedBps = t.c_ospeed;
        return;
    }
}

// pppd records "ppp-NAME.pid" holding its pid and then the interface name.
std::string LinkNameOf(const std::string& runDir, const std::string& ifname) {
    DIR* dir = opendir(runDir.c_str());
    if (!dir)
        return {};
    std::string found;
    while (dirent* e = readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() <= 8 || file.rfind("ppp-", 0) != 0 || file.compare(file.size() - 4, 4, ".pid") != 0)
            continue;
        // A file left behind by a pppd that is gone names a link that is gone.
        auto lines = ReadLines(runDir + "/" + file);
        if (lines.size() >= 2 && lines[1] == ifname && LivePppd(runDir + "/" + file)) {
            found = file.substr(4, file.size() - 8);
            break;
        }
    }
    closedir(dir);
    return found;
}

void ReadCounters(const std::string& statistics, DialUpLink& link) {
    struct Counter {
        const char* file;
        std::uint64_t DialUpLink::*field;
    } counters[] = {{"tx_bytes", &DialUpLink::bytesSent},
                    {"rx_bytes", &DialUpLink::bytesReceived},
                    {"tx_packets", &DialUpLink::framesSent},
                    {"rx_packets", &DialUpLink::framesReceived},
                    {"rx_crc_errors", &DialUpLink::crcErrors},
                    {"rx_frame_errors", &DialUpLink::framingErrors},
                    {"rx_fifo_errors", &DialUpLink::hardwareOverruns},
                    {"rx_over_errors", &DialUpLink::bufferOverruns}};
    for (const auto& c : counters)
        link.*c.field = ReadNumber(statistics + "/" + c.file).value_or(0);
}

} // namespace

void SetDialUpRoots(const DialUpRoots& roots) {
    std::lock_guard<std::mutex> hold(g_rootsLock);
    Roots() = roots;
}

DialUpRoots GetDialUpRoots() {
    std::lock_guard<std::mutex> hold(g_rootsLock);
    return Roots();
}

bool IsDialUpLink(const std::string& name, std::uint16_t hardwareType, std::uint32_t flags) {
    if (!(flags & kFlagUp) || (flags & kFlagLoopback))
        return false;
    return (flags & kFlagPointToPoint) || hardwareType == ARPHRD_PPP || name.rfind("ppp", 0) == 0;
}

std::vector<DialUpLink> ListDialUpLinks() {
    DialUpRoots roots = GetDialUpRoots();
    std::string netDir = roots.sysfs + "/class/net";
    std::vector<DialUpLink> links;
    DIR* dir = opendir(netDir.c_str());
    if (!dir)
        return links;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            names.emplace_back(e->d_name);
    closedir(dir);

    for (const auto& name : names) {
        std::string base = netDir + "/" + name;
        auto ifindex = ReadNumber(base + "/ifindex");
        auto flags = ReadNumber(base + "/flags");
        auto type = ReadNumber(base + "/type");
        if (!ifindex || !flags || !type || *ifindex == 0 || *ifindex > 0xFFFFFFFFu)
            continue;
        if (!IsDialUpLink(name, static_cast<std::uint16_t>(*type), static_cast<std::uint32_t>(*flags)))
            continue;
        DialUpLink link;
        link.ifindex = static_cast<std::uint32_t>(*ifindex);
        link.ifname = name;
        bool ppp = *type == ARPHRD_PPP || name.rfind("ppp", 0) == 0;
        link.deviceType = ppp ? "modem" : "vpn";
        link.deviceName = name;
        ReadCounters(base + "/statistics", link);
        // The kernel's speed is in Mbit/s and unknown (an error or -1) on most virtual links. Above 4294
        // Mbit/s (a tun link says 10000) it does not fit the record's bits per second: unknown too, rather
        // than a made-up 4294 Mbit/s.
        if (auto mbps = ReadNumber(base + "/speed"); mbps && *mbps > 0 && *mbps <= kMaxSpeedBps / 1000000)
            link.speedBps = static_cast<std::uint32_t>(*mbps * 1000000);

        std::string linkName = LinkNameOf(roots.run, name);
        link.entryName = linkName.empty() ? name : linkName;
        std::string interfacePidFile = roots.run + "/" + name + ".pid";
        std::string linkPidFile = roots.run + "/ppp-" + linkName + ".pid";
        for (const std::string& file : {interfacePidFile, linkPidFile}) {
            if (file == linkPidFile && linkName.empty())
                continue;
            if (int pid = LivePppd(file)) {
                link.pppdPid = pid;
                link.upSinceMs = ModifiedMs(file);
                break;
            }
        }
        if (link.pppdPid)
            ReadSerialLine(link.pppdPid, link); // pppd's line knows better than a link that makes one up
        links.push_back(std::move(link));
    }
    std::sort(links.begin(), links.end(),
              [](const DialUpLink& a, const DialUpLink& b) { return a.ifindex < b.ifindex; });
    return links;
}

int EndDialUpLink(const DialUpLink& link) {
    if (link.pppdPid > 0)
        return kill(link.pppdPid, SIGTERM) == 0 ? 0 : errno;
    // Only a link of this namespace with the same index and name: a link root read elsewhere (or a link
    // gone and its index reused) must not take down another link.
    std::vector<KernelLink> kernelLinks;
    if (int err = DumpLinks(kernelLinks))
        return err;
    for (const auto& k : kernelLinks)
        if (k.ifindex == link.ifindex && k.name == link.ifname)
            return SetLinkUp(k.ifindex, false);
    return ENODEV;
}

std::uint64_t CurrentNetworkNamespace() {
    struct stat st {};
    if (stat("/proc/thread-self/ns/net", &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_ino);
}

std::int64_t UnixMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace platform::net
