// The program behind each flow under a live capture: the packet monitor's capture (the packet driver on
// loopback, its capture thread and the host's thread that walks the buffers into the table) while a client
// makes new TCP connections at a steady rate, each held about a second. Programs on beside the same capture
// with programs off in the same run: connections made a second, owner lookups answered a second, flows whose
// program was found, the owners' queue drops, the packets the kernel dropped from the capture (the driver's
// PacketGetStats), the lookups made off the owners' thread (0: the packet path only queues), and the CPU of
// the capture thread, the host's thread and the owners' thread.
//
// Then short connections as downloads by short-lived programs make them: 100 processes of a known name,
// each connecting, holding its connection 100 to 150 ms and ending; how many of them the table names, and
// how long after the connect the program showed (median, p95).
//
// It runs in a network namespace of its own (where it may make one), so that only its own connections are
// on the loopback it captures. Capturing needs root or CAP_NET_RAW; without them it says so and ends with 0.
//   monitor_owners_live_bench [CONNECTIONS_PER_SECOND] [SECONDS] [SHORT_CONNECTIONS]
#include "bench/thread_cpu.h"
#include "monitor/engine/packet_capture.h"
#include "monitor/engine/traffic_list.h"
#include "platform/net/packet32.h"
#include "platform/net/resolver.h"
#include "platform/user/user.h"
#include "tests/support/fake_reverse_resolver.h"
#include "tests/support/traffic_host.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kOwnersAnswered = WM_APP + 1;
constexpr UINT_PTR kTick = 1;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double MyCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A network namespace of this process's own with its loopback up; false where none can be made.
bool OwnNamespace() {
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0)
        close(fd);
    return up;
}

// A client and a server on loopback: `perSecond` new connections a second for `seconds`, each closed about a
// second after it was made.
class Connections {
public:
    Connections(int perSecond, int seconds) : m_perSecond(perSecond), m_seconds(seconds) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&m_address), length) != 0 ||
            listen(m_listener, 4096) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_address), &length) != 0)
            std::perror("monitor_owners_live_bench: listener");
    }
    ~Connections() {
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }

    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    bool Done() const { return m_done.load(); }
    long Made() const { return m_made.load(); }
    long Failed() const { return m_failed.load(); }
    double Elapsed() const { return m_elapsed.load(); }

private:
    struct Open {
        int client, accepted;
        Clock::time_point at;
    };

    void Run() {
        std::deque<Open> open;
        auto start = Clock::now();
        // Every 10 ms a hundredth of the second's connections.
        for (int tick = 0; tick < m_seconds * 100; ++tick) {
            for (int i = 0; i < m_perSecond / 100; ++i) {
                int client = socket(AF_INET, SOCK_STREAM, 0);
                if (client < 0 ||
                    connect(client, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) != 0) {
                    ++m_failed;
                    if (client >= 0)
                        close(client);
                    continue;
                }
                int accepted = accept(m_listener, nullptr, nullptr);
                open.push_back({client, accepted, Clock::now()});
                ++m_made;
            }
            while (!open.empty() && Seconds(open.front().at) > 1.0) {
                Close(open.front());
                open.pop_front();
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
        }
        m_elapsed = Seconds(start);
        while (!open.empty()) {
            std::this_thread::sleep_until(open.front().at + std::chrono::seconds(1));
            Close(open.front());
            open.pop_front();
        }
        m_done = true;
    }
    static void Close(const Open& o) {
        close(o.client);
        if (o.accepted >= 0)
            close(o.accepted);
    }

    int m_perSecond, m_seconds;
    int m_listener = -1;
    sockaddr_in m_address{};
    std::thread m_thread;
    std::atomic<long> m_made{0}, m_failed{0};
    std::atomic<double> m_elapsed{0};
    std::atomic<bool> m_done{false};
};

struct Figures {
    double connectionsPerSecond = 0;
    long made = 0, failed = 0;
    std::uint64_t packets = 0, kernelDrops = 0;
    std::uint64_t asked = 0, answered = 0, found = 0, queueDrops = 0, offTheWorker = 0;
    double answeredPerSecond = 0;
    double captureCpu = 0, hostCpu = 0, ownersCpu = 0;
};

// One live capture on loopback while the connections run, programs on or off; the host's thread is this one.
Figures Run(test_support::TrafficHost& host, bool programs, int perSecond, int seconds) {
    CTrafficList& table = host.table;
    SocketOwners& owners = table.owners;
    table.ClearRows();
    table.programs = programs;
    Figures f;
    std::uint64_t asked = owners.Asked(), answered = owners.Answered(), found = owners.Found(),
                  dropped = owners.Dropped(), off = owners.LookupsOffTheWorker();
    double ownersCpu = bench::ThreadCpu("owners");

    CPacketCapture capture(table);
    if (capture.StartCapture("lo") != 0)
        return f;
    double hostStart = MyCpu();
    Connections connections(perSecond, seconds);
    auto start = Clock::now();
    connections.Start();
    // The host's thread as the monitor's: its messages (the capture thread's buffers, the owners' notes),
    // the table refreshed once a second, the answers shown as they come.
    ::SetTimer(host.frame, kTick, 10, nullptr);
    auto lastRefresh = start;
    MSG msg;
    while (::GetMessageA(&msg, 0, 0, 0) > 0) {
        if (msg.message == kOwnersAnswered) {
            table.ShowOwners();
            continue;
        }
        if (msg.message == WM_TIMER && msg.hwnd == host.frame && msg.wParam == kTick) {
            if (Seconds(lastRefresh) >= 1.0) {
                table.refreshRequest = 1;
                lastRefresh = Clock::now();
            }
            // The capture's buffers of the connections' last packets come within its read time-out.
            if (connections.Done() && Seconds(start) > seconds + 2.5)
                break;
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    ::KillTimer(host.frame, kTick);
    f.captureCpu = bench::ThreadCpu("capture");
    capture.EndCaptureThread();
    f.hostCpu = MyCpu() - hostStart;
    f.kernelDrops = capture.KernelDrops();
    f.packets = table.packetCounter.load();
    owners.WaitForAnswers(10000);
    table.ShowOwners();
    capture.StopCapture();
    f.made = connections.Made();
    f.failed = connections.Failed();
    f.connectionsPerSecond = static_cast<double>(f.made) / connections.Elapsed();
    f.asked = owners.Asked() - asked;
    f.answered = owners.Answered() - answered;
    // Over the time the connections were made: the rate the lookups kept up with.
    f.answeredPerSecond = static_cast<double>(f.answered) / connections.Elapsed();
    f.found = owners.Found() - found;
    f.queueDrops = owners.Dropped() - dropped;
    f.offTheWorker = owners.LookupsOffTheWorker() - off;
    f.ownersCpu = bench::ThreadCpu("owners") - ownersCpu;
    table.programs = false;
    return f;
}

void Print(const char* what, const Figures& f) {
    std::printf(
        "owners live, programs %s: %ld connections made (%.0f/s, %ld failed), %llu packets taken, "
        "kernel drops %llu; lookups: %llu asked, %llu answered (%.0f/s), %llu found, %llu queue drops, "
        "%llu made off the owners' thread; CPU: capture thread %.1f ms, host thread %.1f ms, owners' "
        "thread %.1f ms\n",
        what, f.made, f.connectionsPerSecond, f.failed, static_cast<unsigned long long>(f.packets),
        static_cast<unsigned long long>(f.kernelDrops), static_cast<unsigned long long>(f.asked),
        static_cast<unsigned long long>(f.answered), f.answeredPerSecond,
        static_cast<unsigned long long>(f.found), static_cast<unsigned long long>(f.queueDrops),
        static_cast<unsigned long long>(f.offTheWorker), f.captureCpu * 1e3, f.hostCpu * 1e3,
        f.ownersCpu * 1e3);
}

// A process of its own per connection, as a download by curl: it connects, holds the connection `holdMs`,
// closes it and ends. It tells the bench its port and the moment it connected through `report`.
constexpr const char* kShortName = "shortconn";
struct ShortReport {
    std::uint16_t port; // host order
    pid_t pid;
    std::int64_t connectedNs;
};

std::int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Only calls that are safe after fork in a process with threads.
[[noreturn]] void ShortClient(const sockaddr_in& server, int holdMs, int report) {
    prctl(PR_SET_NAME, kShortName);
    // None of the bench's sockets: the client's own alone can name it.
    if (report != 3)
        report = dup2(report, 3);
    close_range(4, ~0u, 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        _exit(1);
    ShortReport r{};
    r.connectedNs = MonotonicNs();
    r.pid = getpid();
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &length);
    r.port = ntohs(mine.sin_port);
    if (write(report, &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        _exit(1);
    static const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (write(fd, request, sizeof request - 1) < 0)
        _exit(1);
    timespec hold{holdMs / 1000, (holdMs % 1000) * 1000000L};
    clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, nullptr);
    close(fd);
    _exit(0);
}

struct ShortFigures {
    int started = 0, connected = 0, named = 0;
    double medianMs = 0, p95Ms = 0;
};

ShortFigures RunShort(test_support::TrafficHost& host, int count) {
    CTrafficList& table = host.table;
    table.ClearRows();
    table.programs = true;
    ShortFigures f;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof server;
    int pipeFds[2];
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&server), length) != 0 ||
        listen(listener, 1024) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length) != 0 ||
        pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("monitor_owners_live_bench: short connections");
        return f;
    }
    CPacketCapture capture(table);
    if (capture.StartCapture("lo") != 0)
        return f;
    // The server: takes each connection and answers its request with a little data.
    std::atomic<bool> serving{true};
    std::thread serverThread([&] {
        std::vector<int> accepted;
        while (serving.load()) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            static const char answer[] = "HTTP/1.0 200 OK\r\n\r\nhello";
            if (write(fd, answer, sizeof answer - 1) < 0)
                std::perror("monitor_owners_live_bench: answer");
            accepted.push_back(fd);
        }
        for (int fd : accepted)
            close(fd);
    });

    std::map<std::uint16_t, std::int64_t> connectedAt; // client port -> connect time
    std::map<std::uint16_t, std::string> programOf;    // client port -> its program as the table names it
    std::map<std::uint16_t, std::int64_t> namedAt;
    std::vector<pid_t> children;
    auto readReports = [&] {
        ShortReport r;
        while (read(pipeFds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) {
            connectedAt[r.port] = r.connectedNs;
            programOf[r.port] = std::string(kShortName) + " (" + std::to_string(r.pid) + ")";
        }
    };
    // The rows of the clients' ends that have their program now.
    auto stamp = [&] {
        const std::int64_t now = MonotonicNs();
        for (std::size_t i = 0; i < table.RowCount(); ++i) {
            const TrafficRow* row = table.Row(i);
            const std::uint16_t port = ntohs(row->sourcePort);
            auto program = programOf.find(port);
            if (!row->program || namedAt.count(port) || program == programOf.end() ||
                table.ProgramName(row->program) != program->second)
                continue;
            namedAt[port] = now;
        }
    };

    const std::int64_t start = MonotonicNs();
    const std::int64_t spacingNs = 15000000; // a new one every 15 ms: about 8 at a time
    ::SetTimer(host.frame, kTick, 5, nullptr);
    auto lastRefresh = Clock::now();
    MSG msg;
    while (::GetMessageA(&msg, 0, 0, 0) > 0) {
        if (msg.message == kOwnersAnswered) {
            table.ShowOwners();
            readReports();
            stamp();
            continue;
        }
        if (msg.message == WM_TIMER && msg.hwnd == host.frame && msg.wParam == kTick) {
            while (f.started < count && MonotonicNs() - start >= spacingNs * f.started) {
                const int holdMs = 100 + (f.started * 37) % 51; // 100 to 150 ms
                pid_t child = fork();
                if (child == 0)
                    ShortClient(server, holdMs, pipeFds[1]);
                if (child > 0)
                    children.push_back(child);
                ++f.started;
            }
            for (auto it = children.begin(); it != children.end();) {
                int status = 0;
                if (waitpid(*it, &status, WNOHANG) == *it)
                    it = children.erase(it);
                else
                    ++it;
            }
            if (Seconds(lastRefresh) >= 1.0) {
                table.refreshRequest = 1;
                lastRefresh = Clock::now();
            }
            readReports();
            // Every process has ended, and the capture's last buffers had their read time-out to come.
            if (f.started == count && children.empty() &&
                MonotonicNs() - start > spacingNs * count + 2500000000)
                break;
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    ::KillTimer(host.frame, kTick);
    capture.EndCaptureThread();
    table.owners.WaitForAnswers(10000);
    table.ShowOwners();
    readReports();
    stamp();
    capture.StopCapture();
    serving = false;
    serverThread.join();
    close(listener);
    close(pipeFds[0]);
    close(pipeFds[1]);
    table.programs = false;

    std::vector<double> latencies;
    for (const auto& [port, at] : connectedAt) {
        auto named = namedAt.find(port);
        if (named == namedAt.end())
            continue;
        latencies.push_back(static_cast<double>(named->second - at) / 1e6);
    }
    f.connected = static_cast<int>(connectedAt.size());
    f.named = static_cast<int>(latencies.size());
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.medianMs = latencies[latencies.size() / 2];
        f.p95Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 95 / 100)];
    }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    int perSecond = argc > 1 ? std::atoi(argv[1]) : 1000;
    int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    int shortCount = argc > 3 ? std::atoi(argv[3]) : 100;
    if (perSecond < 100 || seconds < 1 || shortCount < 1) {
        std::fprintf(stderr,
                     "usage: monitor_owners_live_bench [CONNECTIONS_PER_SECOND >= 100] [SECONDS >= 1] "
                     "[SHORT_CONNECTIONS >= 1]\n");
        return 2;
    }
    // Before any thread: every thread of the process then lives in the namespace.
    bool own = OwnNamespace();
    platform::RegisterPacketDriverModule();
    char lo[] = "lo";
    if (LPADAPTER probe = PacketOpenAdapter(lo)) {
        PacketCloseAdapter(probe);
    } else {
        std::printf("owners live: skipped: capturing on lo needs root or CAP_NET_RAW (error %u)\n",
                    ::GetLastError());
        return 0;
    }
    if (!own)
        std::printf(
            "owners live: no network namespace of its own: other traffic on this loopback is captured "
            "too\n");

    test_support::FakeReverseResolver quiet; // no reverse lookup leaves the machine
    platform::SetReverseResolver(&quiet);
    {
        test_support::TrafficHost host(true);
        HWND frame = host.frame;
        host.table.owners.Start([frame] { ::PostMessageA(frame, kOwnersAnswered, 0, 0); });
        Figures off = Run(host, false, perSecond, seconds);
        Figures on = Run(host, true, perSecond, seconds);
        Print("off", off);
        Print("on", on);
        // The packet path: the capture thread that receives and the host's thread that walks the buffers.
        double pathOn = on.captureCpu + on.hostCpu, pathOff = off.captureCpu + off.hostCpu;
        std::printf("owners live: programs on beside off: the packet path's CPU (capture and host threads) "
                    "%.1f ms beside %.1f ms (%.2fx); kernel drops %llu beside %llu; lookups off the owners' "
                    "thread %llu\n",
                    pathOn * 1e3, pathOff * 1e3, pathOff > 0 ? pathOn / pathOff : 0.0,
                    static_cast<unsigned long long>(on.kernelDrops),
                    static_cast<unsigned long long>(off.kernelDrops),
                    static_cast<unsigned long long>(on.offTheWorker));
        ShortFigures brief = RunShort(host, shortCount);
        std::printf("owners short: %d of %d processes that held a connection 100 to 150 ms were named (%d "
                    "connected); from the connect to the program in the table: median %.1f ms, p95 %.1f ms\n",
                    brief.named, brief.started, brief.connected, brief.medianMs, brief.p95Ms);
        host.table.owners.Stop();
        host.table.ClearRows();
    }
    platform::SetReverseResolver(nullptr);
    return 0;
}
