#include "monitor/engine/flow_rates.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct Packet {
    std::uint64_t ms;
    std::uint32_t bytes;
};

// `bytes` every `everyMs` from `fromMs` up to, not including, `toMs`.
std::vector<Packet> Steady(std::uint64_t fromMs, std::uint64_t toMs, std::uint64_t everyMs,
                           std::uint32_t bytes) {
    std::vector<Packet> train;
    for (std::uint64_t t = fromMs; t < toMs; t += everyMs)
        train.push_back({t, bytes});
    return train;
}

std::vector<Packet> operator+(std::vector<Packet> a, const std::vector<Packet>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

constexpr std::uint64_t kT0 = 1'700'000'000'000; // a capture's clock: Unix milliseconds, on a slot's start

TEST(FlowRatesTest, PacketTrainsAgainstFiguresWorkedByHand) {
    struct Case {
        const char* what;
        std::vector<Packet> train; // times from kT0
        std::uint64_t readAt;
        FlowRates::Figures expected;
    };
    const std::vector<Packet> burst = {{500, 20000}};
    const std::vector<Packet> tenSeconds = Steady(0, 10000, 100, 1000); // 10 000 B/s, 20 000 a slot
    const Case cases[] = {
        {"nothing yet", {}, 5000, {0, 0, 0, 0}},
        {"a burst, its slot still running", burst, 1999, {0, 0, 0, 0}},
        // Each average is over the flow's own age while it is younger than the window.
        {"a burst, its slot just ended", burst, 2000, {10000, 10000, 10000, 10000}},
        {"a burst, two slots on", burst, 4000, {0, 5000, 5000, 10000}},
        {"a burst, six slots on", burst, 12000, {0, 0, 20000 / 12, 10000}},
        {"a burst, gone from every window", burst, 42000, {0, 0, 0, 10000}},
        {"steady for a minute", Steady(0, 60000, 100, 1000), 61000, {10000, 10000, 10000, 10000}},
        {"a half-speed second slot",
         Steady(0, 2000, 100, 1000) + Steady(2000, 4000, 200, 1000),
         4000,
         {5000, 7500, 7500, 10000}},
        // Slots 0 to 4 held 20 000 each; slots 5 and 6 ended empty.
        {"silence after traffic", tenSeconds, 14000, {0, 60000 / 10, 100000 / 14, 10000}},
        // Back after 46 s idle: one slot of 3 000 among 20 kept, the peak from long ago stays.
        {"a row that went idle and came back",
         Steady(0, 4000, 100, 1000) + std::vector<Packet>{{50000, 3000}},
         52000,
         {1500, 300, 75, 10000}},
        {"a packet older than its slot counts in the running one",
         {{5000, 4000}, {3000, 2000}},
         6000,
         {3000, 3000, 3000, 3000}},
        {"a read before the last packet's slot", {{5000, 4000}}, 1000, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowRates rates;
        for (const Packet& p : c.train)
            rates.Add(p.bytes, kT0 + p.ms);
        const FlowRates::Figures f = rates.Read(kT0 + c.readAt);
        EXPECT_EQ(f.last2, c.expected.last2);
        EXPECT_EQ(rates.Last2(kT0 + c.readAt), c.expected.last2); // the busiest-first order's shortcut
        EXPECT_EQ(f.last10, c.expected.last10);
        EXPECT_EQ(f.last40, c.expected.last40);
        EXPECT_EQ(f.peak, c.expected.peak);
    }
}

TEST(FlowRatesTest, BigSlotsKeepTheirPrecisionAndQuietOnesComeBackExact) {
    FlowRates rates;
    // Ten slots of 100 MB, then ten of 1 000 bytes: the big ones are kept scaled.
    for (int slot = 0; slot < 20; ++slot)
        for (int i = 0; i < 100; ++i)
            rates.Add(slot < 10 ? 1'000'000 : 10, kT0 + slot * 2000u + i * 10u);
    FlowRates::Figures f = rates.Read(kT0 + 40000);
    EXPECT_EQ(f.last2, 500u); // the newest ended slot is exact whatever the scale
    EXPECT_EQ(f.peak, 50'000'000u);
    const double wanted40 = (10 * 100e6 + 10 * 1000.0) / 40;
    EXPECT_NEAR(static_cast<double>(f.last40), wanted40, wanted40 / 30000);
    const double wanted10 = 5 * 1000.0 / 10;
    EXPECT_NEAR(static_cast<double>(f.last10), wanted10, 100e6 / 30000);

    // Once the big slots have aged out, small ones are exact again.
    for (int slot = 20; slot < 56; ++slot)
        rates.Add(1234, kT0 + slot * 2000u);
    f = rates.Read(kT0 + 56 * 2000u);
    EXPECT_EQ(f.last2, 617u);
    EXPECT_EQ(f.last10, 617u);
    EXPECT_EQ(f.last40, 617u);
    EXPECT_EQ(f.peak, 50'000'000u);
}

TEST(FlowRatesTest, ASlotPastFourGigabytesSaturatesInsteadOfWrapping) {
    FlowRates rates;
    for (int i = 0; i < 5; ++i)
        rates.Add(0xF0000000u, kT0 + 10u * i);
    EXPECT_EQ(rates.Read(kT0 + 2000).last2, 0xFFFFFFFFu / 2);
}

} // namespace
