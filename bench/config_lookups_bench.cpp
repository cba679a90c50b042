// Cost of a services lookup and of a name cache hit at 10, 1 000 and 100 000 entries, from the tables'
// index and, as the reference measured in the same run, by walking the same lists in order.
//
// Each run cycles through 64 keys spread evenly over the table's insertion order, as a traffic table
// whose rows keep meeting the same few hosts and ports would; the walk then meets a key at every depth.
#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "platform/net/netdb.h"
#include "platform/net/resolver.h"
#include "tests/support/fake_reverse_resolver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kProbeKeys = 64;
const BYTE kProtocols[] = {6, 17, 1};
const char* const kProtocolWords[] = {"tcp", "udp", "icmp"};

struct ServicesFixture {
    std::unique_ptr<CServicesParser> table;
    std::vector<std::pair<WORD, BYTE>> keys;
};

// Entry i has port 1 + i % 65535 and a protocol chosen by i / 65535, so all keys differ.
ServicesFixture& Services(int entries) {
    static std::map<int, ServicesFixture> fixtures;
    ServicesFixture& f = fixtures[entries];
    if (!f.table) {
        f.table = std::make_unique<CServicesParser>("");
        for (int i = 0; i < entries; ++i) {
            std::string line = "svc";
            line.append(std::to_string(i)).append(" ").append(std::to_string(1 + i % 65535));
            line.append("/").append(kProtocolWords[i / 65535]).append("\n");
            f.table->ParseLine(line.c_str());
        }
        f.table->SetLookupEnabled(1);
        for (int k = 0; k < kProbeKeys; ++k) {
            int i = static_cast<int>(static_cast<long long>(k) * entries / kProbeKeys);
            f.keys.emplace_back(static_cast<WORD>(1 + i % 65535), kProtocols[i / 65535]);
        }
    }
    return f;
}

DWORD AddressOf(int i) {
    in_addr in{};
    in.S_un.S_un_b = {10, BYTE(i >> 16), BYTE(i >> 8), BYTE(i)};
    return in.S_un.S_addr;
}

struct CacheFixture {
    std::unique_ptr<CNSCashe> cache;
    std::vector<DWORD> keys;
};

CacheFixture& Cache(int entries) {
    static std::map<int, CacheFixture> fixtures;
    CacheFixture& f = fixtures[entries];
    if (!f.cache) {
        // No network: every lookup fails at once and the dotted text is kept.
        test_support::FakeReverseResolver resolver;
        platform::ReverseResolver* previous = platform::SetReverseResolver(&resolver);
        f.cache = std::make_unique<CNSCashe>();
        f.cache->SetResolveEnabled(1);
        for (int i = 0; i < entries; ++i)
            f.cache->Resolve(AddressOf(i));
        platform::SetReverseResolver(previous);
        for (int k = 0; k < kProbeKeys; ++k)
            f.keys.push_back(AddressOf(static_cast<int>(static_cast<long long>(k) * entries / kProbeKeys)));
    }
    return f;
}

void FindServiceIndexed(benchmark::State& state) {
    ServicesFixture& f = Services(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& key = f.keys[k++ % kProbeKeys];
        benchmark::DoNotOptimize(f.table->FindService(key.first, key.second));
    }
}

void FindServiceListWalk(benchmark::State& state) {
    ServicesFixture& f = Services(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& key = f.keys[k++ % kProbeKeys];
        const char* found = nullptr;
        for (const CServicesParser::Entry* e = f.table->First(); e; e = e->next)
            if (e->port == key.first && e->protocol == key.second) {
                found = e->name;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}

void ResolveIndexed(benchmark::State& state) {
    CacheFixture& f = Cache(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(f.cache->Resolve(f.keys[k++ % kProbeKeys]));
}

void ResolveListWalk(benchmark::State& state) {
    CacheFixture& f = Cache(static_cast<int>(state.range(0)));
    std::size_t k = 0;
    for (auto _ : state) {
        DWORD address = f.keys[k++ % kProbeKeys];
        const char* found = nullptr;
        for (const CNSCashe::Entry* e = f.cache->First(); e; e = e->next)
            if (e->address == address) {
                found = e->name;
                break;
            }
        benchmark::DoNotOptimize(found);
    }
}

BENCHMARK(FindServiceIndexed)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(FindServiceListWalk)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(ResolveIndexed)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(ResolveListWalk)->Arg(10)->Arg(1000)->Arg(100000);

// Keeps each run's time per lookup for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nns per lookup (CPU)   %12s %12s %12s   100000 vs 10\n", "10", "1000", "100000");
    for (const char* name :
         {"FindServiceIndexed", "FindServiceListWalk", "ResolveIndexed", "ResolveListWalk"}) {
        auto at = [&](int n) {
            std::string key = name;
            key.append("/").append(std::to_string(n));
            auto it = collector.times.find(key);
            return it == collector.times.end() ? 0.0 : it->second;
        };
        if (at(10) == 0.0)
            continue;
        std::printf("%-21s %12.1f %12.1f %12.1f   x%.2f\n", name, at(10), at(1000), at(100000),
                    at(100000) / at(10));
    }
    return 0;
}
