// DecodeQueryName alone, beside a plain copy of the same encoded bytes (the floor any decoder stands on).
#include "accel/query_name.h"
#include "bench/dns_names.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

// Encodes the names once, up front, so that neither benchmark pays for building them.
struct Corpus {
    std::vector<std::vector<std::uint8_t>> encoded;
    Corpus() {
        for (const auto& labels : benchdata::Names(4096))
            encoded.push_back(benchdata::Encode(labels));
    }
};
const Corpus& Names() {
    // Built on the first call, which each benchmark makes before its timed loop; both then read
    // the same bytes.
    static Corpus corpus;
    return corpus;
}

void BM_DecodeQueryName(benchmark::State& state) {
    const auto& names = Names().encoded;
    char name[kQueryNameSize];
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index, so 4096 gives 0 again. It works because the corpus size is a
        // power of two, and must change with it.
        const auto& n = names[i++ & 4095];
        benchmark::DoNotOptimize(DecodeQueryName(n.data(), static_cast<int>(n.size()), name));
        // Makes the compiler treat the written name as read, so the stores can't be dropped.
        benchmark::ClobberMemory();
    }
    // Yields the items_per_second counter that Summary picks up.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_DecodeQueryName);

void BM_CopyEncodedName(benchmark::State& state) {
    const auto& names = Names().encoded;
    char name[kQueryNameSize];
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& n = names[i++ & 4095];
        std::memcpy(name, n.data(), n.size());
        benchmark::DoNotOptimize(name);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CopyEncodedName);

class Summary : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // One figure per benchmark: the median when repetitions give one, else the single run.
        for (const auto& run : runs) {
            // With repetitions the aggregates are reported after the single runs, so the median
            // overwrites their rate under the same function name. Mean and deviation are skipped.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            if (run.counters.count("items_per_second"))
                rates[run.run_name.function_name] = run.counters.at("items_per_second");
        }
    }
    std::map<std::string, double> rates;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    // A benchmark left out by a filter has no entry, and operator[] then gives 0; hence the guard
    // on the division below.
    double decode = summary.rates["BM_DecodeQueryName"], copy = summary.rates["BM_CopyEncodedName"];
    std::printf("\n%-34s %14s\n", "", "names/s");
    std::printf("%-34s %14.0f\n", "DecodeQueryName", decode);
    std::printf("%-34s %14.0f\n", "reference: copy of the same bytes", copy);
    // A ratio of 0.25 means decoding runs at a quarter of the copy's rate. The goal allows 20 ns a
    // name.
    std::printf("decode / copy: %.2f    goal: 50000000 names/s -> %s\n", copy > 0 ? decode / copy : 0.0,
                decode >= 50e6 ? "met" : "NOT met");
    benchmark::Shutdown();
}
