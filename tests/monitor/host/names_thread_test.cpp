// Host names never hold the window's thread: with a resolver that takes a second, a new row shows its
// address at once, the window's thread answers another thread's message meanwhile, and the row shows the
// name once the lookup ends.
#include "monitor/host/monitor_window.h"
#include "platform/comctl/commctrl.h"
#include "platform/net/resolver.h"
#include "platform/user/user.h"
#include "tests/monitor/host/window_parts.h"
#include "tests/support/message_pump.h"
#include "tests/support/slow_resolver.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using test_support::PumpUntil;
using test_support::SlowResolver;

TEST(HostNames, TheWindowsThreadAnswersWhileTheResolverTakesASecond) {
    static SlowResolver slow; // outlives the resolver thread
    platform::ReverseResolver* previous = platform::SetReverseResolver(&slow);
    {
        test_support::TempDir dir{"names-thread"};
        test_support::MonitorWindowParts parts(dir.File("monitor.ini"));
        // References, not a structured binding: clang 14 (the fuzz preset's compiler) cannot capture one.
        auto& names = parts.names;
        auto& list = parts.list;
        auto& window = parts.window;
        ASSERT_TRUE(window.Create(false));
        names.SetResolveEnabled(1);

        BYTE packet[48] = {0x45, 0, 0, 48, 0,  0, 0, 0, 64,   17,   0, 0,
                           10,   1, 2, 3,  10, 1, 2, 4, 0x9C, 0x40, 0, 53};
        list.ProcessPacket(packet, sizeof packet);
        HWND listView = window.ListView();
        char cell[64] = "";
        ListView_GetItemText(listView, 0, 0, cell, sizeof cell);
        EXPECT_STREQ(cell, "10.1.2.3") << "the address while its name is looked up";

        // Another thread's message to the window is handled while the lookup is held.
        ASSERT_TRUE(PumpUntil([&] { return slow.Held(); }));
        std::atomic<bool> answered{false};
        std::thread other([&] {
            ::SendMessageA(window.Frame(), WM_NULL, 0, 0);
            answered = true;
        });
        ASSERT_TRUE(PumpUntil([&] { return answered.load(); }));
        other.join();
        EXPECT_FALSE(slow.Released()) << "answered before the resolver let go";

        slow.Release();
        ASSERT_TRUE(PumpUntil([&] {
            ListView_GetItemText(listView, 0, 0, cell, sizeof cell);
            return std::string(cell) == "slow.example";
        })) << cell;
        ASSERT_TRUE(names.WaitForLookups(10000));
        ::DestroyWindow(window.Frame());
    }
    platform::SetReverseResolver(previous);
}

} // namespace
