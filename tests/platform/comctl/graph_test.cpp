/*
 * Runs one GraphModel through a chain of appends, series, scale, reset and capacity changes and
 * checks what an observer is told of each. The cases build on one another: each starts from the
 * model the one before it left, so their order is part of the test. A setter given the value
 * already in place must stay silent.
 */
#include "platform/comctl/graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using platform::GraphModel;

// What an observer heard of one change: the numbers after it, whether it was whole, the points it brought.
struct Heard {
    std::uint64_t epoch, next, top;
    std::size_t series;
    bool whole;
    std::vector<std::int64_t> firsts; // each brought point's first value
    bool operator==(const Heard&) const = default;
};

TEST(GraphModelTest, ObserversHearEachChangeOnceWithWhatItBrought) {
    GraphModel model;
    model.SetCapacity(3);
    std::vector<Heard> heard;
    const int id = model.AddObserver([&](const GraphModel::Change& c) {
        std::vector<std::int64_t> firsts;
        for (const GraphModel::Values& v : c.after.points)
            firsts.push_back(v[0]);
        heard.push_back({c.after.epoch, c.after.next, c.after.top, c.after.series.size(), c.whole, firsts});
        EXPECT_EQ(model.Read(0).next, c.after.next); // outside the model's lock: it may read
    });
    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<Heard> expected; // beyond what the cases before heard
    } cases[] = {
        {"an append brings its point", [&] { model.Append({5}); }, {{0, 1, 0, 0, false, {5}}}},
        {"the series",
         [&] {
             model.SetSeries({"In", "Out"});
         },
         {{0, 1, 0, 2, false, {}}}},
        {"the same series again",
         [&] {
             model.SetSeries({"In", "Out"});
         },
         {}},
        {"the top", [&] { model.SetTop(100); }, {{0, 1, 100, 2, false, {}}}},
        {"the same top again", [&] { model.SetTop(100); }, {}},
        {"a reset brings every point, past the capacity dropped",
         [&] {
             // Four points into a capacity of 3 drop the oldest, leaving 2, 3 and 4. The epoch
             // goes from 0 to 1 and numbering starts over with the kept points, so next is 3, not
             // 4.
             model.Reset({{1}, {2}, {3}, {4}});
         },
         {{1, 3, 100, 2, true, {2, 3, 4}}}},
        {"an append past the capacity still brings only its point",
         [&] { model.Append({6}); },
         {{1, 4, 100, 2, false, {6}}}},
        {"a smaller capacity brings the points kept",
         [&] { model.SetCapacity(2); },
         {{1, 4, 100, 2, true, {4, 6}}}},
        {"the same capacity again", [&] { model.SetCapacity(2); }, {}},
    };
    // Both lists grow and are compared from the start, so a change heard twice, or heard by a case
    // that expects silence, fails at that case.
    std::vector<Heard> expected;
    for (auto& c : cases) {
        c.change();
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(heard, expected) << c.what;
    }
    model.RemoveObserver(id);
    model.Append({7});
    EXPECT_EQ(heard.size(), expected.size()) << "heard after it was removed";
}

} // namespace
