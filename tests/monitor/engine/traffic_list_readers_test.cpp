// The table's Bytes cells are read from its rows by readers on other threads (a screen) while packets come,
// rows go idle and the table is cleared.
#include "monitor/engine/traffic_list.h"

#include "tests/monitor/engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace test_support;

namespace {

class TrafficListReadersTest : public EngineFixture {};

TEST_F(TrafficListReadersTest, AScreenReadsBytesWhileRowsComeAndGo) {
    settings_.idlemilliseconds = 5;
    auto model = platform::ListViewOf(list_);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread screen([&] {
        while (!done.load()) {
            for (const std::string& text : model->ColumnTexts(CTrafficList::kBytesColumn))
                EXPECT_FALSE(text.empty());
            for (const auto& row : model->Rows(0, 50))
                EXPECT_GT(row.size(), static_cast<std::size_t>(CTrafficList::kBytesColumn));
            reads.fetch_add(1);
        }
    });
    // Until the screen has read a few times, however the threads are scheduled.
    for (int round = 0; round < 300 || (reads.load() < 20 && round < 1000000); ++round) {
        table_.BeginBuffer();
        for (int flow = 0; flow < 40; ++flow)
            Take(Ip(17, "10.0.0.1", static_cast<WORD>(1000 + (round * 7 + flow) % 97), "10.0.0.2", 53, 100));
        table_.EndBuffer();
        g_now += 3;
        table_.RefreshRows(); // rows idle for over 5 ms go
        if (round % 50 == 49)
            table_.ClearRows();
    }
    done = true;
    screen.join();
    EXPECT_GT(reads.load(), 0);
}

} // namespace
