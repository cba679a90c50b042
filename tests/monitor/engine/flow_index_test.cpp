#include "monitor/engine/flow_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>

namespace {

// A poor hash on purpose: neighbouring keys share homes, so runs form and wrap around the end of the array,
// which is where removal has to move the right slots back.
struct ClumpingHash {
    std::size_t operator()(std::uint32_t k) const { return k / 4 * 61; }
};

// A stored value carries its key in its high half, as a row carries its flow.
std::uint64_t Entry(std::uint32_t key, int step) {
    return std::uint64_t{key} << 32 | static_cast<std::uint32_t>(step);
}
struct KeyInHighHalf {
    bool operator()(std::uint64_t value, std::uint32_t key) const { return value >> 32 == key; }
};
using Index = FlowIndex<std::uint32_t, std::uint64_t, ClumpingHash, KeyInHighHalf>;

// Inserts, finds and erases at random against std::unordered_map, over the growths of the array.
TEST(FlowIndex, AgreesWithAMapThroughInsertsAndErasesThatWrapAround) {
    Index index;
    std::unordered_map<std::uint32_t, std::uint64_t> reference;
    std::mt19937 random(12);
    for (int step = 0; step < 60000; ++step) {
        auto key = static_cast<std::uint32_t>(random() % 3000);
        bool growing = step < 40000;
        auto it = reference.find(key);
        if (it == reference.end()) {
            if (growing || random() % 4 == 0) {
                index.Insert(key, Entry(key, step + 1));
                reference.emplace(key, Entry(key, step + 1));
            }
        } else if (random() % (growing ? 3 : 1) == 0) {
            index.Erase(key);
            reference.erase(it);
        }
        if (step % 1000 == 0) {
            for (std::uint32_t k = 0; k < 3000; ++k) {
                auto found = reference.find(k);
                ASSERT_EQ(index.Find(k), found == reference.end() ? 0u : found->second) << "key " << k;
            }
        }
        ASSERT_EQ(index.Size(), reference.size());
    }
    index.Erase(5000); // not there
    EXPECT_EQ(index.Size(), reference.size());
    index.Clear();
    EXPECT_EQ(index.Size(), 0u);
    EXPECT_EQ(index.Find(1), 0u);
    index.Insert(1, Entry(1, 7));
    EXPECT_EQ(index.Find(1), Entry(1, 7));
}

TEST(FlowIndex, EmptyIndexFindsAndErasesNothing) {
    Index index;
    EXPECT_EQ(index.Find(3), 0u);
    index.Erase(3);
    EXPECT_EQ(index.Size(), 0u);
}

} // namespace
