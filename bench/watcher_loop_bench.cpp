// The worker's loop on a real packet socket beside a bare recvfrom loop on the same traffic. Both sockets
// watch the same address of a veth interface in a namespace of our own; the peer sends DNS queries while
// neither reads, so both queues hold the same packets; then each loop drains its own queue.
// Then a download over the veth pair at its full speed, with and without the worker watching it.
//   watcher_loop_bench [packets per round] [rounds] [MiB per download]        (needs root)
#include "accel/local_address_table.h"
#include "accel/watcher.h"
#include "bench/bare_loop.h"
#include "bench/dns_names.h"
#include "tests/support/bulk_transfer.h"
#include "tests/support/netns.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Counts names as the worker publishes them and stamps the time of the one that reaches the
// target, while the main thread polls done().
class NameCounter : public QueryNameListener {
public:
    // Call this only while no worker runs: target_ and doneAt_ are plain fields, which OnQueryName
    // uses without a lock.
    void Reset(long target) {
        count_.store(0);
        target_ = target;
        done_.store(false);
    }
    void OnQueryName(const char*) override {
        // fetch_add gives the count before this call, so with a target of 3 the call that gets 2
        // matches, and later names do not move the stamp. The time is written before the release
        // store, so a reader that has seen done() return true can read doneAt() safely.
        if (count_.fetch_add(1, std::memory_order_relaxed) + 1 == target_) {
            doneAt_ = Clock::now();
            done_.store(true, std::memory_order_release);
        }
    }
    long count() const { return count_.load(); }
    bool done() const { return done_.load(std::memory_order_acquire); }
    Clock::time_point doneAt() const { return doneAt_; }

private:
    std::atomic<long> count_{0};
    long target_ = 0;
    std::atomic<bool> done_{false};
    Clock::time_point doneAt_;
};

NameCounter g_counter;

// Takes a copy, so the caller's order stays. An even count gives the upper of the two middle
// values: 3 for 1, 2, 3, 4.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// CPU seconds used so far by the threads of this process with the given name.
double ThreadCpuSeconds(const std::string& name) {
    double seconds = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The name may itself hold blanks or parentheses, so it runs from the first '(' to the
        // last ')'.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos ||
            line.substr(open + 1, close - open - 1) != name)
            continue;
        // After the name: state, then 10 fields, then utime and stime in clock ticks.
        std::vector<std::string> fields;
        // Skips the ')' and the blank after it, so that fields[0] is the state and fields[11] and
        // fields[12] are the two times. A line with fewer than 13 such fields adds nothing.
        std::size_t at = close + 2;
        for (std::size_t next; fields.size() < 13 && (next = line.find(' ', at)) != std::string::npos;
             at = next + 1)
            fields.push_back(line.substr(at, next - at));
        if (fields.size() == 13)
            seconds +=
                (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return seconds;
}

// Downloads at the veth pair's full speed, alternately unwatched and watched by a worker, and prints the
// rates side by side with the worker's CPU time per gigabyte.
void DownloadRounds(test_support::VethPair& pair, std::uint64_t bytes, int rounds) {
    std::printf("\n== download of %llu MiB over the veth pair, with and without the worker\n",
                static_cast<unsigned long long>(bytes >> 20));
    std::printf("%-6s %14s %14s %7s %16s %8s\n", "round", "alone MB/s", "watched MB/s", "ratio",
                "worker s/GB", "drops");
    std::vector<double> alone, watched, ratios, cpu;
    for (int round = 1; round <= rounds; ++round) {
        // The unwatched run comes first, when the previous round's worker has already been waited
        // out.
        auto plain = test_support::RunBulkTransfer(pair, 5001, bytes, nullptr, 0, false);
        OpenWatcherSocket();
        SOCKET s = WatcherSocketSlot();
        AccelerationRunFlag().store(1);
        // Taken before the worker starts, so its start-up is part of the CPU time charged to it.
        const double cpuBefore = ThreadCpuSeconds("watcher");
        StartAccelerationWorker();
        auto seen = test_support::RunBulkTransfer(pair, 5001, bytes, nullptr, 0, false);
        Sleep(100); // the last packets
        // Read before the worker is stopped: a thread that has ended is no longer listed under
        // /proc/self/task, and its time would drop out of the sum.
        const double cpuSeconds = ThreadCpuSeconds("watcher") - cpuBefore;
        const auto drops = platform::net::DroppedPackets(s);
        StopAcceleration();
        while (RunningAccelerationWorkers() > 0)
            Sleep(10);
        // A failure in either run drops the whole round, so the four vectors stay in step. If both
        // failed, the unwatched run's error is the one printed.
        if (!plain.ok || !seen.ok) {
            std::printf("round %d: %s\n", round, (plain.ok ? seen : plain).error.c_str());
            continue;
        }
        // These are decimal megabytes, though the size is given in MiB: 1024 MiB in 0.5 s prints
        // as 2147 MB/s.
        const double a = plain.bytes / plain.seconds / 1e6, w = seen.bytes / seen.seconds / 1e6;
        const double perGb = cpuSeconds / (seen.bytes / 1e9);
        alone.push_back(a);
        watched.push_back(w);
        ratios.push_back(w / a);
        cpu.push_back(perGb);
        std::printf("%-6d %14.0f %14.0f %7.2f %16.3f %8llu\n", round, a, w, w / a, perGb,
                    static_cast<unsigned long long>(drops));
    }
    // The median of the per-round ratios, which need not equal the ratio of the two medians
    // printed below. With no good round it is 0, and the goal counts as not met.
    const double ratio = Median(ratios);
    std::printf("\nmedian over %zu rounds:\n", ratios.size());
    std::printf("  reference: download alone       %12.0f MB/s\n", Median(alone));
    std::printf("  download watched by the worker  %12.0f MB/s\n", Median(watched));
    std::printf("  worker CPU time                 %12.3f s per GB\n", Median(cpu));
    std::printf("  watched / alone: %.2f    goal: >= 0.90 -> %s\n", ratio, ratio >= 0.9 ? "met" : "NOT met");
}

} // namespace

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::atol(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::uint64_t downloadMiB = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    // A machine that cannot make the namespace counts as skipped, with exit code 0, not as a
    // failure.
    if (std::string reason = test_support::NamespaceUnavailableReason(); !reason.empty()) {
        std::printf("watcher_loop_bench skipped: %s\n", reason.c_str());
        return 0;
    }
    test_support::VethPair pair;
    if (!pair.error().empty()) {
        std::printf("%s\n", pair.error().c_str());
        return 1;
    }
    pair.EnterLocal();
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
    LocalAddressTable& table = LocalAddresses();
    table.count = FillLocalAddressTable(table.records, kLocalAddressCapacity);
    SetQueryNameListener(&g_counter);
    int sink = test_support::OpenUdpHere(53); // takes the queries, so that no ICMP error adds packets
    int peer = pair.OpenPeerUdp(40000);

    std::vector<std::vector<std::uint8_t>> queries;
    for (const auto& labels : benchdata::Names(4096))
        queries.push_back(benchdata::Query(0x4242, labels));

    constexpr int kReceiveBuffer = 256 << 20; // room for a whole round's queue
    std::vector<double> bareRates, workerRates;
    std::printf("%-6s %10s %14s %10s %14s %7s\n", "round", "bare pkts", "bare pkt/s", "worker",
                "worker pkt/s", "ratio");
    for (int round = 1; round <= rounds; ++round) {
        int bare =
            barebench::OpenBareSocket(static_cast<std::uint32_t>(pair.localIndex()),
                                      inet_addr(test_support::VethPair::kLocalAddress), kReceiveBuffer);
        OpenWatcherSocket();
        SOCKET watched = WatcherSocketSlot();
        if (bare < 0 || watched == INVALID_SOCKET) {
            std::printf("cannot open the sockets\n");
            return 1;
        }
        // Asks for the same buffer size as the bare socket got, before any query is sent.
        setsockopt(watched, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&kReceiveBuffer),
                   sizeof kReceiveBuffer);

        // The queries were built beforehand, so this loop only sends. The mask walks through the
        // 4096 queries in turn: packet 4096 sends query 0 again.
        for (long i = 0; i < packets; ++i)
            test_support::SendUdp(peer, test_support::VethPair::kLocalAddress, 53, queries[i & 4095]);
        // Gives the last packets time to reach both queues before the first one is drained.
        Sleep(200);

        double bareSeconds = 0;
        long bareCount = barebench::DrainBareSocket(bare, &bareSeconds);
        barebench::CloseBareSocket(bare);

        // The target is what the bare loop drained, not what was sent, so both loops are timed
        // over the same number of packets.
        g_counter.Reset(bareCount);
        AccelerationRunFlag().store(1);
        // Taken before the worker is started, so the start of its thread counts against it.
        auto start = Clock::now();
        StartAccelerationWorker();
        // The limit ends the round when the worker never reaches the target. The 1 ms polling does
        // not blur the result, because the end time is stamped in OnQueryName.
        for (auto end = start + std::chrono::seconds(30); !g_counter.done() && Clock::now() < end;)
            Sleep(1);
        // After a timeout this value means nothing; the done() check below drops the round before
        // it is used.
        double workerSeconds = std::chrono::duration<double>(g_counter.doneAt() - start).count();
        long workerCount = g_counter.count();
        StopAcceleration();
        // The worker must be gone before the next round opens a new socket and resets the counter.
        while (RunningAccelerationWorkers() > 0)
            Sleep(10);
        if (!g_counter.done()) {
            std::printf("round %d: the worker saw %ld of %ld packets\n", round, workerCount, bareCount);
            continue;
        }
        // The worker's clock stops at name number bareCount, so that count serves for both rates
        // even if workerCount went higher. 100000 packets in 0.05 s and 0.02 s give 2 and 5
        // million per second, a ratio of 2.50.
        double bareRate = bareCount / bareSeconds, workerRate = bareCount / workerSeconds;
        bareRates.push_back(bareRate);
        workerRates.push_back(workerRate);
        std::printf("%-6d %10ld %14.0f %10ld %14.0f %7.2f\n", round, bareCount, bareRate, workerCount,
                    workerRate, workerRate / bareRate);
    }
    test_support::CloseFd(peer);
    test_support::CloseFd(sink);
    // Names seen during the downloads are no longer counted.
    SetQueryNameListener(nullptr);

    double bare = Median(bareRates), worker = Median(workerRates);
    std::printf("\nmedian over %zu rounds:\n", bareRates.size());
    std::printf("  reference: bare recvfrom loop   %12.0f packets/s\n", bare);
    std::printf("  acceleration worker loop        %12.0f packets/s\n", worker);
    // With no complete round both medians are 0; the test avoids the division and reports the goal
    // as not met.
    std::printf("  worker / bare: %.2f    goal: >= 2.00 -> %s\n", bare > 0 ? worker / bare : 0.0,
                bare > 0 && worker / bare >= 2.0 ? "met" : "NOT met");

    // A third argument of 0 leaves the downloads out; the shift turns MiB into bytes.
    if (downloadMiB > 0)
        DownloadRounds(pair, downloadMiB << 20, rounds);
    return 0;
}
