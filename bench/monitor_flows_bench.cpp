// The traffic table with IPv6, names from DNS answers and the program behind each flow, each beside its
// reference measured in the same run:
//   1. 1 million packets over 10 000 flows walked from capture buffers into the table: half of the flows
//      IPv6 (with `ipv6` on) beside all of them IPv4.
//      With the capture's clock running, the rows' 2, 10 and 40 s rates kept beside not (goal 1.05x).
//   2. 100 000 DNS answers: the replay with host names on (answers decoded into the names table) beside the
//      same replay with host names off, and the names table's peak memory.
//   3. The program behind each flow at 1000 new loopback connections a second for 5 seconds: the cost of a
//      packet that makes a new row with programs on beside off, the answers per second, the lookups'
//      delay, the queue's drops, and the counter of lookups made off the owners' thread (0: the packet
//      path makes none).
//   monitor_flows_bench [PACKETS] [CONNECTIONS_PER_SECOND] [SECONDS]
#include "bench/thread_cpu.h"
#include "monitor/engine/capture_records.h"
#include "monitor/engine/traffic_list.h"
#include "platform/comctl/commctrl.h"
#include "platform/net/resolver.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/support/fake_reverse_resolver.h"
#include "tests/support/traffic_host.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<BYTE>;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// The table with the program's column, as the monitor shows it with programs on.
struct Host : test_support::TrafficHost {
    Host() : TrafficHost(true) {}
};

void PutRecord(Bytes& buffer, const BYTE* frame, std::size_t size) {
    BYTE header[20] = {};
    auto caplen = static_cast<std::uint32_t>(size);
    std::uint16_t hdrlen = 20;
    std::memcpy(header + 8, &caplen, 4);
    std::memcpy(header + 12, &caplen, 4);
    std::memcpy(header + 16, &hdrlen, 2);
    buffer.insert(buffer.end(), header, header + 20);
    buffer.insert(buffer.end(), frame, frame + size);
    while (buffer.size() % 4)
        buffer.push_back(0);
}

// Capture buffers of up to 1 MB, as the driver hands them over.
struct Capture {
    std::vector<Bytes> buffers{Bytes{}};
    std::size_t packets = 0;
    void Add(const BYTE* frame, std::size_t size) {
        if (buffers.back().size() + size + 24 > (1u << 20))
            buffers.emplace_back();
        PutRecord(buffers.back(), frame, size);
        ++packets;
    }
};

// A flow's frame (Ethernet, IPv4 or IPv6), cut at 128 bytes as capture tools keep them.
Bytes FlowFrame(long flow, bool six, unsigned length) {
    constexpr std::size_t kSnap = 128;
    Bytes f(14 + kSnap, 0);
    BYTE* ip = &f[14];
    BYTE protocol = flow % 3 == 0 ? 6 : 17;
    unsigned sport = 1024 + static_cast<unsigned>(flow % 50000);
    std::size_t t;
    if (six) {
        f[12] = 0x86;
        f[13] = 0xDD;
        ip[0] = 0x60;
        ip[4] = static_cast<BYTE>((length - 40) >> 8);
        ip[5] = static_cast<BYTE>(length - 40);
        ip[6] = protocol;
        ip[7] = 64;
        ip[8] = 0x20;
        ip[9] = 0x01;
        ip[10] = 0x0d;
        ip[11] = 0xb8;
        ip[21] = static_cast<BYTE>(flow >> 16);
        ip[22] = static_cast<BYTE>(flow >> 8);
        ip[23] = static_cast<BYTE>(flow);
        ip[24] = 0x20;
        ip[25] = 0x01;
        ip[26] = 0x0d;
        ip[27] = 0xb8;
        ip[39] = static_cast<BYTE>(flow % 7 + 1);
        t = 40;
    } else {
        f[12] = 0x08;
        ip[0] = 0x45;
        ip[2] = static_cast<BYTE>(length >> 8);
        ip[3] = static_cast<BYTE>(length);
        ip[8] = 64;
        ip[9] = protocol;
        ip[12] = 10;
        ip[13] = static_cast<BYTE>(flow >> 16);
        ip[14] = static_cast<BYTE>(flow >> 8);
        ip[15] = static_cast<BYTE>(flow);
        ip[16] = 192;
        ip[17] = 168;
        ip[18] = static_cast<BYTE>(flow % 7);
        ip[19] = 1;
        t = 20;
    }
    ip[t] = static_cast<BYTE>(sport >> 8);
    ip[t + 1] = static_cast<BYTE>(sport);
    ip[t + 2] = 0x01;
    ip[t + 3] = 0xBB;
    std::size_t captured = std::min<std::size_t>(length, kSnap);
    f.resize(14 + captured);
    return f;
}

Capture Flows(long packets, long flows, bool halfIpv6) {
    const unsigned sizes[] = {60, 120, 576, 1400, 80, 1000};
    const unsigned long long step = flows % 7919 ? 7919 : 7907;
    Capture c;
    for (long i = 0; i < packets; ++i) {
        long flow = static_cast<long>((static_cast<unsigned long long>(i) * step) % flows);
        // The IPv6 packets carry the same payloads: their header is 20 bytes longer.
        bool six = halfIpv6 && flow % 2 == 1;
        Bytes f = FlowFrame(flow, six, sizes[i % 6] + (six ? 20 : 0));
        c.Add(f.data(), f.size());
    }
    return c;
}

// Seconds to walk the capture into a fresh table.
double Replay(Host& host, const Capture& c) {
    host.table.ClearRows();
    auto start = Clock::now();
    for (const Bytes& b : c.buffers)
        capture_records::Walk(
            b.data(), static_cast<DWORD>(b.size()), 14, host.table.ipv6.load(),
            [&](const BYTE* ip, DWORD captured) { host.table.ProcessPacket(ip, captured); });
    return Seconds(start);
}

// Seconds to walk the capture into a fresh table with the capture's clock moving 100 us a packet (a
// million packets span 100 s of it), with the rows' 2, 10 and 40 s rates kept or not.
double TimedReplay(Host& host, const Capture& c, bool rates) {
    host.table.ClearRows();
    host.table.KeepRates(rates);
    std::uint64_t packet = 0;
    auto start = Clock::now();
    for (const Bytes& b : c.buffers)
        capture_records::Walk(b.data(), static_cast<DWORD>(b.size()), 14, host.table.ipv6.load(),
                              [&](const BYTE* ip, DWORD captured) {
                                  host.table.SetPacketTime(1'700'000'000'000ull + packet++ / 10);
                                  host.table.ProcessPacket(ip, captured);
                              });
    double seconds = Seconds(start);
    host.table.KeepRates(false);
    return seconds;
}

// DNS responses from 10.0.0.53:53 to 10.0.0.2:40000, each naming a new address through a CNAME.
Capture DnsAnswers(long count) {
    Capture c;
    for (long i = 0; i < count; ++i) {
        std::string name = "host" + std::to_string(i) + ".bench.example";
        Bytes dns = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0};
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            dns.push_back(static_cast<BYTE>(dot - start));
            dns.insert(dns.end(), name.begin() + static_cast<long>(start),
                       name.begin() + static_cast<long>(dot));
            start = dot + 1;
        }
        dns.insert(dns.end(), {0, 0, 1, 0, 1});
        // CNAME question -> edge.<question>, then A of edge.
        std::size_t edge = dns.size() + 12;
        dns.insert(dns.end(), {0xC0, 0x0C, 0, 5, 0, 1, 0, 0, 0, 60, 0, 7, 4, 'e', 'd', 'g', 'e', 0xC0, 0x0C});
        dns.insert(dns.end(),
                   {static_cast<BYTE>(0xC0 | edge >> 8), static_cast<BYTE>(edge), 0, 1, 0, 1, 0, 0, 0, 60, 0,
                    4, 100, static_cast<BYTE>(i >> 16), static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)});
        Bytes f(14 + 28, 0);
        f[12] = 0x08;
        BYTE* ip = &f[14];
        unsigned length = static_cast<unsigned>(28 + dns.size());
        ip[0] = 0x45;
        ip[2] = static_cast<BYTE>(length >> 8);
        ip[3] = static_cast<BYTE>(length);
        ip[8] = 64;
        ip[9] = 17;
        const BYTE addresses[8] = {10, 0, 0, 53, 10, 0, 0, 2};
        std::memcpy(ip + 12, addresses, 8);
        ip[21] = 53;
        ip[22] = 0x9C;
        ip[23] = 0x40;
        f.insert(f.end(), dns.begin(), dns.end());
        c.Add(f.data(), f.size());
    }
    return c;
}

// The flows' replay with the answers spread through it: one answer every `every` packets.
Capture FlowsWithAnswers(long packets, long flows, const Capture& answers, long every) {
    Capture flowCapture = Flows(packets, flows, false);
    Capture c;
    std::size_t answer = 0;
    long i = 0;
    auto walk = [&](const Capture& from, auto&& each) {
        for (const Bytes& b : from.buffers)
            capture_records::Walk(b.data(), static_cast<DWORD>(b.size()), 14,
                                  [&](const BYTE* ip, DWORD captured) { each(ip - 14, captured + 14); });
    };
    std::vector<std::pair<const BYTE*, DWORD>> dns;
    walk(answers, [&](const BYTE* frame, DWORD size) { dns.emplace_back(frame, size); });
    walk(flowCapture, [&](const BYTE* frame, DWORD size) {
        c.Add(frame, size);
        if (++i % every == 0 && answer < dns.size()) {
            c.Add(dns[answer].first, dns[answer].second);
            ++answer;
        }
    });
    return c;
}

// An IPv4 TCP packet of a loopback connection's first segment, as the capture hands it over.
Bytes SynOf(const sockaddr_in& from, const sockaddr_in& to) {
    Bytes p(60, 0);
    p[0] = 0x45;
    p[3] = 60;
    p[8] = 64;
    p[9] = 6;
    std::memcpy(&p[12], &from.sin_addr, 4);
    std::memcpy(&p[16], &to.sin_addr, 4);
    std::memcpy(&p[20], &from.sin_port, 2);
    std::memcpy(&p[22], &to.sin_port, 2);
    return p;
}

// Seconds per packet for `count` packets each making a new row, with programs on or off.
double NewRowCost(Host& host, bool programs, int count) {
    host.table.ClearRows();
    host.table.programs = programs;
    std::vector<Bytes> packets;
    for (int i = 0; i < count; ++i) {
        sockaddr_in from{}, to{};
        from.sin_addr.s_addr = htonl(0x0A000000u + static_cast<std::uint32_t>(i));
        from.sin_port = htons(static_cast<std::uint16_t>(1024 + i % 60000));
        to.sin_addr.s_addr = htonl(0xC6120001u);
        to.sin_port = htons(80);
        packets.push_back(SynOf(from, to));
    }
    // The packet thread's own CPU time: the owners' thread runs beside it on the same cores.
    timespec a{}, b{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
    for (const Bytes& p : packets)
        host.table.ProcessPacket(p.data(), static_cast<DWORD>(p.size()));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
    double seconds =
        (static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9) /
        count;
    host.table.owners.WaitForAnswers(30000);
    host.table.ShowOwners();
    host.table.programs = false;
    return seconds;
}

void Owners(Host& host, int perSecond, int seconds) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener, 4096);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);

    CTrafficList& table = host.table;
    table.owners.Start({});
    NewRowCost(host, false, 5000); // warm
    double rowOff = NewRowCost(host, false, 5000), rowOn = NewRowCost(host, true, 5000);
    std::printf(
        "owners: a packet that makes a new row, CPU of the packet thread: programs off %.2f us, on %.2f "
        "us (the lookup only queued: %.2fx)\n",
        rowOff * 1e6, rowOn * 1e6, rowOn / rowOff);
    table.ClearRows();
    table.programs = true;
    struct Open {
        int client, accepted;
        Clock::time_point at;
    };
    std::vector<Open> open;
    long made = 0;
    double packetSeconds = 0;
    auto start = Clock::now();
    std::uint64_t answeredBefore = table.owners.Answered();
    for (int tick = 0; tick < seconds * 100; ++tick) {
        // Every 10 ms: a hundredth of the second's connections, each held for a second.
        for (int i = 0; i < perSecond / 100; ++i) {
            int client = socket(AF_INET, SOCK_STREAM, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            int accepted = accept(listener, nullptr, nullptr);
            sockaddr_in local{};
            socklen_t n = sizeof local;
            getsockname(client, reinterpret_cast<sockaddr*>(&local), &n);
            Bytes syn = SynOf(local, address);
            auto t0 = Clock::now();
            table.ProcessPacket(syn.data(), static_cast<DWORD>(syn.size()));
            packetSeconds += Seconds(t0);
            open.push_back({client, accepted, Clock::now()});
            ++made;
        }
        table.ShowOwners();
        while (!open.empty() && Seconds(open.front().at) > 1.0) {
            close(open.front().client);
            close(open.front().accepted);
            open.erase(open.begin());
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (tick + 1)));
    }
    double elapsed = Seconds(start);
    table.owners.WaitForAnswers(10000);
    table.ShowOwners();
    for (const Open& o : open) {
        close(o.client);
        close(o.accepted);
    }
    close(listener);
    SocketOwners& owners = table.owners;
    std::printf(
        "owners: %ld new connections in %.1f s (%.0f/s); %llu asked, %llu answered (%.0f/s), %llu "
        "found, %llu dropped; %llu sock_diag dumps, %llu /proc scans\n",
        made, elapsed, static_cast<double>(made) / elapsed, static_cast<unsigned long long>(owners.Asked()),
        static_cast<unsigned long long>(owners.Answered() - answeredBefore),
        static_cast<double>(owners.Answered() - answeredBefore) / elapsed,
        static_cast<unsigned long long>(owners.Found()), static_cast<unsigned long long>(owners.Dropped()),
        static_cast<unsigned long long>(owners.Dumps()),
        static_cast<unsigned long long>(owners.ProcessScans()));
    std::printf("owners: with the connections' own packets %.2f us a packet; lookups made off the owners' "
                "thread (the packet path): %llu; owners' thread CPU %.2f s\n",
                packetSeconds / static_cast<double>(made) * 1e6,
                static_cast<unsigned long long>(owners.LookupsOffTheWorker()), bench::ThreadCpu("owners"));
    owners.Stop();
    table.programs = false;
}

} // namespace

int main(int argc, char** argv) {
    long packets = argc > 1 ? std::atol(argv[1]) : 1000000;
    int perSecond = argc > 2 ? std::atoi(argv[2]) : 1000;
    int seconds = argc > 3 ? std::atoi(argv[3]) : 5;
    test_support::FakeReverseResolver quiet; // no reverse lookup leaves the machine
    platform::SetReverseResolver(&quiet);
    Host host;

    // 1. IPv6 mix beside IPv4.
    Capture v4 = Flows(packets, 10000, false), mix = Flows(packets, 10000, true);
    // Runs taken in turn, so that both meet the same load of the machine; the best of each.
    host.table.ipv6 = true;
    Replay(host, mix); // the heap grown once, as for the runs after it
    double mixOn = 1e9, v4On = 1e9, v4Off = 1e9;
    for (int i = 0; i < 5; ++i) {
        host.table.ipv6 = true;
        mixOn = std::min(mixOn, Replay(host, mix));
        v4On = std::min(v4On, Replay(host, v4));
        host.table.ipv6 = false;
        v4Off = std::min(v4Off, Replay(host, v4));
    }
    std::printf(
        "packets: %zu over 10000 flows: IPv4 (ipv6 off) %.1f ns/packet, IPv4 (ipv6 on) %.1f ns/packet, "
        "half IPv6 (ipv6 on) %.1f ns/packet: %.2fx the IPv4 replay (goal 1.1x)\n",
        v4.packets, v4Off / static_cast<double>(v4.packets) * 1e9,
        v4On / static_cast<double>(v4.packets) * 1e9, mixOn / static_cast<double>(mix.packets) * 1e9,
        mixOn / v4On);

    // 1b. The rows' rates kept beside not, on the IPv4 replay, taken in turn.
    host.table.ipv6 = false;
    double ratesOn = 1e9, ratesOff = 1e9;
    for (int i = 0; i < 5; ++i) {
        ratesOff = std::min(ratesOff, TimedReplay(host, v4, false));
        ratesOn = std::min(ratesOn, TimedReplay(host, v4, true));
    }
    std::printf("rates: %zu packets over 10000 flows with 2/10/40 s rates %.1f ns/packet, without %.1f "
                "ns/packet: %.3fx (goal 1.05x); %zu bytes a row's rates\n",
                v4.packets, ratesOn / static_cast<double>(v4.packets) * 1e9,
                ratesOff / static_cast<double>(v4.packets) * 1e9, ratesOn / ratesOff, sizeof(FlowRates));

    // 2. DNS answers, host names on beside off, taken in turn; with names on, the responses are kept and
    // decoded when a row asks for a name, so the figures say how many were decoded, and what decoding
    // what was left waiting, and decoding every answer as it came, cost.
    struct NamesRuns {
        double off = 1e9, on = 1e9, leftWaiting = 1e9;
    };
    host.names.LookUpInBackground({});
    host.table.dnsNames = true; // names from the answers: host names alone leave them untouched
    auto namesOffOn = [&](const Capture& c) {
        NamesRuns best;
        for (int i = 0; i < 7; ++i) {
            host.names.SetResolveEnabled(0);
            best.off = std::min(best.off, Replay(host, c));
            host.names.SetResolveEnabled(1);
            host.table.answers.Clear();
            best.on = std::min(best.on, Replay(host, c));
            auto start = Clock::now();
            host.table.answers.Size(); // the next row's question decodes what is waiting
            best.leftWaiting = std::min(best.leftWaiting, Seconds(start));
        }
        host.names.SetResolveEnabled(0);
        return best;
    };
    Capture dns = DnsAnswers(100000);
    NamesRuns d = namesOffOn(dns);
    dns::AnswerNames& answers = host.table.answers;
    std::printf(
        "dns: %zu answers: names off %.2f ms, names on %.2f ms: %.2fx (goal 1.2x); responses kept %llu, "
        "decoded %llu, dropped undecoded %llu; decoding what was left waiting %.2f ms; names table "
        "%zu entries (bound %zu), peak %.1f MiB\n",
        dns.packets, d.off * 1e3, d.on * 1e3, d.on / d.off, static_cast<unsigned long long>(answers.Kept()),
        static_cast<unsigned long long>(answers.Decoded()),
        static_cast<unsigned long long>(answers.DroppedUndecoded()), d.leftWaiting * 1e3, answers.Size(),
        answers.Capacity(), static_cast<double>(answers.PeakMemoryBytes()) / (1 << 20));
    // Every answer decoded and tabled as it comes (a new flow asking after each): the most names can cost.
    std::vector<std::pair<const BYTE*, DWORD>> messages;
    for (const Bytes& b : dns.buffers)
        capture_records::Walk(
            b.data(), static_cast<DWORD>(b.size()), 14,
            [&](const BYTE* ip, DWORD captured) { messages.emplace_back(ip + 28, captured - 28); });
    double each = 1e9;
    std::size_t eachEntries = 0, eachPeak = 0;
    for (int i = 0; i < 3; ++i) {
        dns::AnswerNames table;
        auto start = Clock::now();
        for (const auto& [message, size] : messages) {
            table.Learn(message, size);
            table.Size();
        }
        each = std::min(each, Seconds(start));
        eachEntries = table.Size();
        eachPeak = table.PeakMemoryBytes();
    }
    std::printf("dns: every answer decoded and tabled as it comes: %.1f ns an answer (%.2fx the names-off "
                "replay if each packet paid it); names table %zu entries, peak %.1f MiB\n",
                each / static_cast<double>(messages.size()) * 1e9, (d.off + each) / d.off, eachEntries,
                static_cast<double>(eachPeak) / (1 << 20));
    // The same answers spread through the flows' replay, one every ten packets.
    Capture spread = FlowsWithAnswers(packets, 10000, dns, 10);
    NamesRuns sp = namesOffOn(spread);
    std::printf(
        "dns: the answers spread through the flows' replay (%zu packets): names off %.1f ns/packet, on "
        "%.1f ns/packet: %.2fx; decoding what was left waiting %.2f ms\n",
        spread.packets, sp.off / static_cast<double>(spread.packets) * 1e9,
        sp.on / static_cast<double>(spread.packets) * 1e9, sp.on / sp.off, sp.leftWaiting * 1e3);

    // 3. Owners.
    Owners(host, perSecond, seconds);
    host.table.ClearRows();
    platform::SetReverseResolver(nullptr);
    return 0;
}
