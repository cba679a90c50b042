// The display under load, each figure beside a reference measured in the same run:
// - a page click to its handler through the display server (POST, message sent to the window's thread,
//   handler, answer), beside a bare HTTP round trip to a minimal blocking server;
// - 64 browsers' event streams while a window changes 100 times a second: what each stream received, how
//   far the slowest was behind at the end, and the CPU the display's threads used;
// - the program itself: start to its address, threads and memory at idle, a normal client's p99 quiet and
//   beside 64 slow-header connections and a 64 MiB header flood, its memory growth, and the time SIGTERM
//   takes to end it with slow connections open.
#include "platform/display/display_server.h"
#include "platform/user/user.h"
#include "tests/support/child_program.h"
#include "tests/support/temp_dir.h"

#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Raised on the window's thread and read by main, hence atomic. Main takes the difference around
// the measured rounds, so warm-up clicks don't count.
std::atomic<unsigned> g_handled{0};

// Asks the window's thread to end its own loop: PostQuitMessage acts on the calling thread's
// queue, so main cannot call it on the window's behalf.
constexpr UINT kQuit = WM_APP + 9;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kQuit) {
        PostQuitMessage(0);
        return 0;
    }
    // Only element events are clicks; the view's other events arrive under the same message and
    // must not raise the count.
    if (message == platform::HtmlViewEventMessage() &&
        wParam == static_cast<WPARAM>(platform::HtmlEventKind::Element))
        ++g_handled;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Both in the unit of the samples, microseconds for the callers here.
struct Figures {
    double median, p99;
};

// Sorts its own copy, so the caller's samples keep their order. The samples must not be empty.
// With 1000 of them the median is index 500 and p99 index 990; with 10, p99 is index 9, the
// largest.
Figures Measure(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// Times each call by itself, in microseconds. One failed request ends the whole program with
// status 1, so a failure cannot slip into the figures as a fast answer.
std::vector<double> Rounds(int count, const std::function<bool()>& once) {
    std::vector<double> out;
    for (int i = 0; i < count; ++i) {
        auto t0 = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "bench_display: a request failed\n");
            std::exit(1);
        }
        out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return out;
}

// Milliseconds from spawning the program to its first line of output, the address.
double StartToAddress(const std::string& program, const std::string& dataDir) {
    auto t0 = Clock::now();
    test_support::ChildProgram child({program, "--no-browser", "--data-dir=" + dataDir}, {});
    if (!child.started())
        return -1;
    // Only the arrival of the line counts here; its text is dropped. The clock is read before the
    // child is ended, so its shutdown is not part of the figure.
    child.ReadLine();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    child.End(SIGTERM);
    return ms;
}

// A minimal blocking HTTP server on a thread of its own: the reference a round trip through the display is
// compared with.
struct BareServer {
    // Binds to port 0 on loopback, lets the kernel pick a free port and reads it back with
    // getsockname. The socket is already listening when the thread starts, so a client may connect
    // as soon as the constructor returns.
    BareServer() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 8);
        socklen_t n = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { Serve(); });
    }
    // The shutdown makes a blocked accept fail, which ends Serve. The descriptor is closed only
    // after the join, so its number can't be reused while the thread still works with it.
    ~BareServer() {
        shutdown(listener, SHUT_RDWR);
        thread.join();
        close(listener);
    }
    // Serves one connection at a time and returns to accept only when that connection ends. Bytes
    // gather in a buffer until a whole request is there, since one recv may bring a part of a
    // request or more than one.
    void Serve() {
        for (;;) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string in;
            char chunk[4096];
            for (;;) {
                std::size_t end = in.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::size_t at = in.find("Content-Length: ");
                    // Without the header, find gives npos, which is not below end, so the length
                    // is 0. The 16 skips the header name, colon and space.
                    std::size_t length = at < end ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
                    // A head whose blank line starts at 120, with a body of 66 bytes, needs 120 +
                    // 4 + 66 = 190 bytes; with fewer, control falls through to recv.
                    if (in.size() >= end + 4 + length) {
                        in.erase(0, end + 4 + length);
                        static const char kAnswer[] = "HTTP/1.1 200 OK\r\nContent-Type: "
                                                      "application/json\r\nContent-Length: 2\r\n\r\n{}";
                        if (send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL) <= 0)
                            break;
                        // Looks at the buffer again before receiving, because a following request
                        // may already be in it and recv would then wait for bytes that need not
                        // come.
                        continue;
                    }
                }
                ssize_t n = recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                in.append(chunk, static_cast<std::size_t>(n));
            }
            close(fd);
        }
    }
    int listener = -1, port = 0;
    std::thread thread;
};

// Sends without blocking: a full socket buffer counts as failure just like a broken connection,
// and part of the text may have gone out by then. MSG_NOSIGNAL keeps a closed peer from killing
// the process with SIGPIPE.
bool SendText(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Nanoseconds on a CPU of a process's threads, by thread name.
std::map<std::string, long long> ThreadCpu(pid_t pid) {
    std::map<std::string, long long> out;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string task = base + "/" + e->d_name;
        std::ifstream comm(task + "/comm"), stat(task + "/schedstat");
        std::string name;
        long long ns = 0;
        std::getline(comm, name);
        stat >> ns;
        // Threads that share a name are added into one entry, so the map can be smaller than the
        // number of threads.
        out[name] += ns;
    }
    closedir(dir);
    return out;
}

// The field is matched at the line's start and should include its colon, as in "VmRSS:". atol
// skips the blanks and stops at the unit, so plain counts such as "Threads:" work too. A missing
// field or process gives 0.
long StatusKiB(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Resident KiB of the mappings whose name starts with prefix (the packet ring is a "socket:" mapping).
long MappedKiB(pid_t pid, const char* prefix) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    long total = 0;
    bool match = false;
    for (std::string line; std::getline(in, line);) {
        // A mapping's first line starts with its address range, at most 16 hex digits and then a
        // dash. The dash test is needed because attribute lines such as "Anonymous:" also begin
        // with a hex digit.
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17) {
            std::istringstream fields(line);
            std::string f, name;
            // The name is the sixth field. An anonymous mapping has only five, which leaves the
            // name empty and matches no non-empty prefix.
            for (int i = 0; i < 6 && fields >> f; ++i)
                if (i == 5)
                    name = f;
            match = name.rfind(prefix, 0) == 0;
        } else if (match && line.rfind("Rss:", 0) == 0) {
            total += std::atol(line.c_str() + 4);
        }
    }
    return total;
}

// 64 browsers' event streams while a window changes 100 times a second.
void StreamsBench(int port, const test_http::Headers& headers, HWND window, int browsers, int changes) {
    std::string request = "GET /events HTTP/1.1\r\n";
    // Origin is left out because browsers don't send it with a same-origin GET.
    for (auto& [name, value] : headers)
        if (name != "Origin")
            request += name + ": " + value + "\r\n";
    request += "\r\n";
    // tail holds the bytes after the last complete event; latest is the highest change number
    // seen, -1 before the first.
    struct Stream {
        int fd;
        std::string tail;
        int states = 0, latest = -1;
    };
    std::vector<Stream> streams;
    for (int i = 0; i < browsers; ++i) {
        int fd = test_http::ConnectRaw(port);
        SendText(fd, request);
        streams.push_back(Stream{fd, {}, 0, -1});
    }
    std::atomic<bool> reading{true};
    // Guards the counters and tails in streams between the reader and caughtUp. The vector itself
    // no longer grows once the reader runs, and after the join it is read without the lock.
    std::mutex lock;
    std::thread reader([&] {
        std::vector<pollfd> fds;
        for (auto& s : streams)
            fds.push_back({s.fd, POLLIN, 0});
        char chunk[65536];
        while (reading) {
            // The 50 ms limit lets the loop notice that reading went false even when no stream has
            // data.
            if (poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                ssize_t n = recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    // poll skips negative descriptors, so the entry stays in place and fds[i]
                    // still belongs to streams[i]. The real descriptor is kept in the stream and
                    // closed at the end.
                    fds[i].fd = -1;
                    continue;
                }
                std::lock_guard<std::mutex> hold(lock);
                Stream& s = streams[i];
                s.tail.append(chunk, static_cast<std::size_t>(n));
                // A blank line ends an event. One chunk may complete several events or none; the
                // unfinished rest stays in tail for the next chunk.
                for (std::size_t at; (at = s.tail.find("\n\n")) != std::string::npos;
                     s.tail.erase(0, at + 2)) {
                    std::string event = s.tail.substr(0, at);
                    // The event field may be the first line or follow another field, so both
                    // places are checked; other kinds of event are erased uncounted.
                    if (event.rfind("event: state", 0) != 0 &&
                        event.find("\nevent: state") == std::string::npos)
                        continue;
                    ++s.states;
                    std::size_t mark = event.find("\"text\":\"change ");
                    // The 15 is the length of the searched text, so "change 42" gives 42. States
                    // are coalesced and may skip numbers, which is why the highest one is kept
                    // rather than a count.
                    if (mark != std::string::npos)
                        s.latest = std::max(s.latest, std::atoi(event.c_str() + mark + 15));
                }
            }
        }
    });
    // Lets the streams open and receive their first state before the clock and the CPU counters
    // are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The display server runs inside this process, so its threads are found under the bench's own
    // pid.
    auto ticks0 = ThreadCpu(getpid());
    auto t0 = Clock::now();
    for (int i = 0; i < changes; ++i) {
        std::string text = "change " + std::to_string(i);
        SetWindowTextA(window, text.c_str());
        // Waits for fixed moments after t0, 10 ms, 20 ms and so on, so the time spent setting the
        // text doesn't add up and 300 changes take 3 s.
        std::this_thread::sleep_until(t0 + std::chrono::milliseconds(10 * (i + 1)));
    }
    auto changed = Clock::now();
    auto caughtUp = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return std::all_of(streams.begin(), streams.end(), [&](auto& s) { return s.latest == changes - 1; });
    };
    // Polls each millisecond, which is also the resolution of the lag. After 10 s it gives up; the
    // lag then reads about 10 000 ms and the count of streams with the last change shows how many
    // made it.
    while (!caughtUp() && Clock::now() - changed < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double lagMs = std::chrono::duration<double, std::milli>(Clock::now() - changed).count();
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    auto ticks1 = ThreadCpu(getpid());
    reading = false;
    reader.join();
    std::vector<int> states;
    int keptUp = 0;
    for (auto& s : streams) {
        states.push_back(s.states);
        keptUp += s.latest == changes - 1;
        close(s.fd);
    }
    std::sort(states.begin(), states.end());
    auto cpu = [&](const char* name) {
        // Nanoseconds on the CPU over wall time that includes the catching up: 30 000 000 ns in 3
        // s is 1 %. A thread name absent from the map counts as 0.
        return 100.0 * static_cast<double>(ticks1[name] - ticks0[name]) / 1e9 / wall;
    };
    std::printf("\n%d event streams, a window changing 100 times a second for %.1f s:\n", browsers,
                changes / 100.0);
    std::printf("  streams with the last change: %d of %d; the slowest had it %.1f ms after the change\n",
                keptUp, browsers, lagMs);
    std::printf("  states received per stream: min %d, median %d, max %d (coalesced from %d changes)\n",
                states.front(), states[states.size() / 2], states.back(), changes);
    std::printf("  CPU: display (I/O) thread %.1f %%, display-state (publisher) thread %.1f %% of one core\n",
                cpu("display"), cpu("display-state"));
}

// The program as a person runs it: threads and memory at idle, a normal client beside hostile ones, the end.
void ProgramBench(const std::string& program, const std::string& dataDir, int clients, int floodMiB,
                  double reference) {
    test_support::ChildProgram child({program, "--no-browser", "--data-dir=" + dataDir}, {});
    if (!child.started())
        return;
    pid_t pid = child.pid();
    std::string address = child.ReadLine();
    std::size_t colon = address.find(':', 7), slash = address.find('/', colon);
    int port = std::atoi(address.substr(colon + 1, slash - colon - 1).c_str());
    std::string host = "127.0.0.1:" + std::to_string(port);
    // The cookie's name carries the port and its value is the rest of the address after "token=",
    // so the requests present the token the program printed.
    test_http::Headers headers{{"Host", host},
                               {"Cookie", "ravelink_display_" + std::to_string(port) + "=" +
                                              address.substr(address.find("token=") + 6)}};
    std::this_thread::sleep_for(std::chrono::seconds(2)); // idle
    auto names = ThreadCpu(pid);
    std::string list;
    for (auto& [name, ticks] : names)
        list += (list.empty() ? "" : ", ") + name;
    long rss = StatusKiB(pid, "VmRSS:"), ring = MappedKiB(pid, "socket:");
    std::printf("\nravelink-patch at idle: %ld threads (%s)\n", StatusKiB(pid, "Threads:"), list.c_str());
    std::printf("  resident %.1f MiB, of which the watcher's packet ring %.1f MiB: %.1f MiB outside it\n",
                rss / 1024.0, ring / 1024.0, (rss - ring) / 1024.0);

    test_http::Client client("127.0.0.1", port);
    // With the connection kept open, a round measures a request and not a new connect; the 50
    // rounds before the quiet measurement are thrown away as warm-up.
    client.set_keep_alive(true);
    auto status = [&] {
        auto r = client.Get("/api/status", headers);
        return r && r->status == 200;
    };
    Rounds(50, status);
    auto quiet = Measure(Rounds(clients, status));

    // 64 connections dripping a header line a second (connecting again when cut), and a flood of 4 KiB
    // header lines on connection after connection.
    std::atomic<bool> hostile{true};
    std::thread drip([&] {
        // A slot of -1 has no connection and gets one on the next pass. The blank line that would
        // end the head is not sent, so these requests stay unfinished.
        std::vector<int> fds(64, -1);
        for (int n = 0; hostile; ++n) {
            for (int& fd : fds) {
                if (fd < 0) {
                    fd = test_http::ConnectRaw(port);
                    SendText(fd, "GET / HTTP/1.1\r\nHost: " + host + "\r\n");
                }
                if (!SendText(fd, "X-Drip-" + std::to_string(n) + ": x\r\n")) {
                    close(fd);
                    fd = -1;
                }
            }
            // The second is split into steps of 10 ms so that the thread stops soon after hostile
            // is cleared.
            for (int t = 0; t < 100 && hostile; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    });
    std::atomic<std::size_t> flooded{0};
    std::thread flood([&] {
        const std::string line = "X-Flood: " + std::string(4096, 'f') + "\r\n";
        // The limit is in bytes: 64 MiB is 67 108 864. A connection carries at most 64 lines of
        // 4107 bytes, about 257 KiB, and is closed without ending its head.
        while (flooded < static_cast<std::size_t>(floodMiB) << 20) {
            int fd = test_http::ConnectRaw(port);
            if (fd < 0)
                continue;
            SendText(fd, "GET / HTTP/1.1\r\nHost: " + host + "\r\n");
            for (int i = 0; i < 64 && send(fd, line.data(), line.size(), MSG_NOSIGNAL) > 0; ++i)
                flooded += line.size();
            close(fd);
        }
    });
    long before = rss, peak = rss;
    std::vector<double> busy;
    // Runs until the flood is through and enough samples are in, whichever comes last, so busy may
    // hold more samples than the quiet run.
    while (flooded < static_cast<std::size_t>(floodMiB) << 20 ||
           busy.size() < static_cast<std::size_t>(clients)) {
        // Memory is read once per ten requests, so the peak is the highest of these readings and a
        // shorter spike between them can be missed.
        auto more = Rounds(10, status);
        busy.insert(busy.end(), more.begin(), more.end());
        peak = std::max(peak, StatusKiB(pid, "VmRSS:"));
    }
    flood.join();
    auto loaded = Measure(busy);
    long after = StatusKiB(pid, "VmRSS:");
    std::printf("\na normal client's /api/status (keep-alive), %d requests each:\n", clients);
    std::printf("%-44s %10s %10s\n", "", "median us", "p99 us");
    std::printf("%-44s %10.1f %10.1f\n", "quiet (reference)", quiet.median, quiet.p99);
    std::printf("%-44s %10.1f %10.1f\n", "beside 64 slow heads and a header flood", loaded.median,
                loaded.p99);
    std::printf("  (bare HTTP round trip in this run: median %.1f us)\n", reference);
    std::printf("  %zu MiB of header lines sent; resident memory %.1f MiB before, peak %.1f MiB (+%.1f), "
                "after %.1f MiB\n",
                flooded.load() >> 20, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0,
                after / 1024.0);

    // The end with the slow connections still dripping.
    auto t0 = Clock::now();
    // hostile is cleared only after the child has ended; clearing it earlier would close the slow
    // connections and the figure would no longer cover them.
    int ended = child.End(SIGTERM);
    double endMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    hostile = false;
    drip.join();
    std::printf("SIGTERM with 64 slow connections open: ended in %.1f ms, status %d\n", endMs, ended);
}

} // namespace

int main(int argc, char** argv) {
    int clicks = 1000, starts = 10, browsers = 64, changes = 300, floodMiB = 64;
    // Options come in pairs of name and value; an unknown pair is skipped. The lower bounds also
    // catch text that atoi reads as 0, and keep the sample lists from being empty.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--clicks"))
            clicks = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--starts"))
            starts = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--browsers"))
            browsers = std::clamp(std::atoi(argv[i + 1]), 1, 64);
        else if (!std::strcmp(argv[i], "--changes"))
            changes = std::max(10, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--flood-mib"))
            floodMiB = std::max(1, std::atoi(argv[i + 1]));
    }

    std::string error;
    auto server = platform::display::DisplayServer::Start({}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_display: %s\n", error.c_str());
        return 1;
    }
    platform::display::DisplayServer::Install(server);
    std::atomic<HWND> hwnd{0};
    // A window's messages go to the thread that created it, so creation, message loop and
    // DestroyWindow all stay on this thread. The handle reaches main through the atomic, and main
    // waits until it is set.
    std::thread ui([&] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &Proc;
        wc.lpszClassName = "BenchWindow";
        RegisterClassA(&wc);
        HWND h = CreateWindowExA(0, "BenchWindow", "Bench", WS_POPUP | WS_VISIBLE, 0, 0, 300, 250, 0, 0, 0,
                                 nullptr);
        hwnd = h;
        MSG msg;
        while (GetMessageA(&msg, 0, 0, 0) > 0)
            DispatchMessageA(&msg);
        DestroyWindow(h);
    });
    while (!hwnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto view = platform::CreateHtmlView(hwnd);
    view->Navigate("<html><body><img id=\"B\"></body></html>", "text/html");

    int port = server->Port();
    std::string address = server->Address();
    std::string host = "127.0.0.1:" + std::to_string(port);
    test_http::Headers headers{{"Host", host},
                               {"Origin", "http://" + host},
                               {"Cookie", "ravelink_display_" + std::to_string(port) + "=" +
                                              address.substr(address.find("token=") + 6)}};
    test_http::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true); // as browsers do
    std::string base = "/api/view/" + std::to_string(hwnd.load());
    // Plays the page's part after Navigate by reporting the document with its element B as loaded.
    // The clicks below carry the same generation, 1.
    client.Post(base + "/loaded", headers, "{\"generation\":1,\"elements\":{\"B\":{}}}", "application/json");
    view->ConnectEvents({{"B", platform::kDispidClick}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // document complete reaches the window

    // The dispid -600 is the standard click event, the one connected for B above.
    const std::string click =
        "{\"generation\":1,\"events\":[{\"id\":\"B\",\"dispid\":-600}],\"elements\":{}}";
    auto clickOnce = [&] {
        auto r = client.Post(base + "/event", headers, click, "application/json");
        return r && r->status == 200;
    };
    Rounds(50, clickOnce); // warm up
    // Read after the warm-up, so handled equals clicks when each measured click reached the window
    // procedure.
    unsigned before = g_handled;
    auto display = Measure(Rounds(clicks, clickOnce));
    unsigned handled = g_handled - before;

    BareServer bare;
    // Declared after the server and so destroyed before it: Serve must see this kept-open
    // connection end before it can return to accept and be joined.
    test_http::Client bareClient("127.0.0.1", bare.port);
    bareClient.set_keep_alive(true);
    auto bareOnce = [&] {
        // Sends the same body as a display click, so both round trips carry a comparable request;
        // the server answers any path alike.
        auto r = bareClient.Post("/echo", {}, click, "application/json");
        return r && r->status == 200;
    };
    Rounds(50, bareOnce);
    auto reference = Measure(Rounds(clicks, bareOnce));

    std::printf("%-44s %10s %10s\n", "", "median us", "p99 us");
    std::printf("%-44s %10.1f %10.1f\n", "page click to its handler (display)", display.median, display.p99);
    std::printf("%-44s %10.1f %10.1f\n", "bare HTTP round trip (reference)", reference.median, reference.p99);
    std::printf("%-44s %10.2f %10.2f\n", "ratio", display.median / reference.median,
                display.p99 / reference.p99);
    std::printf("clicks: %d, reached the handler: %u; goal: p99 under 5000 us\n", clicks, handled);

    StreamsBench(port, headers, hwnd, browsers, changes);

    namespace fs = std::filesystem;
    // Looks beside the bench's own executable, independent of the working directory. If the
    // program isn't there, the start and program figures are left out.
    std::string program = fs::read_symlink("/proc/self/exe").parent_path() / "ravelink-patch";
    if (fs::exists(program)) {
        test_support::TempDir dataDir("ravelink-bench");
        std::vector<double> ms;
        for (int i = 0; i < starts; ++i)
            ms.push_back(StartToAddress(program, dataDir.path()));
        std::sort(ms.begin(), ms.end());
        std::printf("program start to address printed: median %.1f ms, worst %.1f ms over %d starts "
                    "(reference: bare round trip %.3f ms)\n",
                    ms[ms.size() / 2], ms.back(), starts, reference.median / 1000);
        ProgramBench(program, dataDir.path(), clicks, floodMiB, reference.median);
    }

    // The view goes while its window still exists. Then the window's thread ends its loop and
    // destroys the window, and the server stops last, after the join.
    view.reset();
    PostMessageA(hwnd, kQuit, 0, 0);
    ui.join();
    server->Stop();
    return 0;
}
