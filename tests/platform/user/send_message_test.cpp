// Cross-thread sends where they can go wrong: two threads sending to each other at once, a send whose window
// goes or whose thread ends while it waits, sent messages overtaking posted ones, and WM_QUIT.
#include "platform/user/user.h"
#include "tests/support/recording_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kAdd = WM_APP + 1;
constexpr UINT kHold = WM_APP + 2;
constexpr UINT kProbe = WM_APP + 3;
constexpr UINT kStart = WM_APP + 4;
constexpr UINT kMark = WM_APP + 5;

using Handler = test_support::Recorder::WindowHandler;

// Windows whose procedure is a function given at creation.
HWND MakeWindow(Handler handler) {
    return test_support::Recorder::Create("", std::move(handler));
}

// A thread that owns one window and runs a message loop until WM_QUIT; more windows can be made on it
// through its first one.
class Owner {
public:
    explicit Owner(Handler handler, bool endAfterHold = false) {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made, handler = std::move(handler), endAfterHold] {
            HWND h = MakeWindow(handler);
            made.set_value(h);
            MSG msg;
            while (GetMessageA(&msg, 0, 0, 0)) {
                DispatchMessageA(&msg);
                if (endAfterHold && msg.message == kHold)
                    return; // the thread ends, its window left behind
            }
            DestroyWindow(h);
        });
        hwnd_ = ready.get();
    }
    ~Owner() {
        if (thread_.joinable()) {
            PostMessageA(hwnd_, WM_QUIT, 0, 0);
            thread_.join();
        }
    }
    void Join() { thread_.join(); }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
};

// A second thread that makes a window, then sends one message and keeps the result. Once Probe() returns,
// the send is certainly queued: the thread handles the probe only while it waits in that send.
class Sender {
public:
    Sender(HWND target, UINT message) {
        std::promise<HWND> made;
        auto ready = made.get_future();
        thread_ = std::thread([this, &made, target, message] {
            HWND own = MakeWindow([](HWND, UINT, WPARAM, LPARAM) { return 0; });
            made.set_value(own);
            result_ = SendMessageA(target, message, 0, 0);
            DestroyWindow(own);
        });
        own_ = ready.get();
    }
    ~Sender() {
        if (thread_.joinable())
            thread_.join();
    }
    void Probe() { SendMessageA(own_, kProbe, 0, 0); }
    LRESULT Result() {
        thread_.join();
        return result_;
    }

private:
    std::thread thread_;
    HWND own_ = 0;
    LRESULT result_ = -1;
};

// A handler for kHold that tells when it started and returns once released, keeping its thread busy.
struct Hold {
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    std::function<void()> beforeReturn;
    LRESULT operator()() {
        holding.set_value();
        released.wait();
        if (beforeReturn)
            beforeReturn();
        return 0;
    }
};

TEST(SendMessageA, TwoThreadsSendingToEachOtherAtOnceBothFinish) {
    constexpr int kRounds = 2000;
    std::atomic<HWND> peers[2] = {0, 0};
    std::promise<int> finished[2];
    auto body = [&](int me) {
        return [&, me](HWND self, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message == kAdd) // a send to the own thread inside a handled one is a plain call
                return SendMessageA(self, kMark, wParam, 0) + 1;
            if (message == kMark)
                return static_cast<LRESULT>(wParam);
            if (message == kStart) { // while this thread waits, the other sends to it
                int wrong = 0;
                for (int i = 0; i < kRounds; ++i)
                    wrong += SendMessageA(peers[1 - me], kAdd, static_cast<WPARAM>(i), 0) != i + 1;
                finished[me].set_value(wrong);
            }
            return 0;
        };
    };
    Owner a(body(0)), b(body(1));
    peers[0] = a.hwnd();
    peers[1] = b.hwnd();
    PostMessageA(a.hwnd(), kStart, 0, 0);
    PostMessageA(b.hwnd(), kStart, 0, 0);
    EXPECT_EQ(finished[0].get_future().get(), 0);
    EXPECT_EQ(finished[1].get_future().get(), 0);
}

TEST(SendMessageA, ToAWindowDestroyedWhileTheSendWaitsReturnsZero) {
    Hold hold;
    std::atomic<bool> handled{false};
    std::promise<HWND> second;
    Owner owner([&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
        if (message == kHold)
            return hold();
        if (message == kStart)
            second.set_value(MakeWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
                handled = handled || m == kAdd;
                return 7;
            }));
        return 0;
    });
    PostMessageA(owner.hwnd(), kStart, 0, 0);
    HWND target = second.get_future().get();
    hold.beforeReturn = [target] { DestroyWindow(target); };
    PostMessageA(owner.hwnd(), kHold, 0, 0);
    hold.holding.get_future().wait();

    Sender sender(target, kAdd);
    sender.Probe();
    hold.release.set_value();

    EXPECT_EQ(sender.Result(), 0);
    EXPECT_FALSE(handled);
    EXPECT_FALSE(IsWindow(target));
}

TEST(SendMessageA, ToAThreadThatEndsWhileTheSendWaitsReturnsZeroAndLaterSendsFailAtOnce) {
    Hold hold;
    std::atomic<bool> handled{false};
    Owner owner(
        [&](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
            if (message == kHold)
                return hold();
            handled = handled || message == kAdd;
            return 7;
        },
        /*endAfterHold=*/true);
    PostMessageA(owner.hwnd(), kHold, 0, 0);
    hold.holding.get_future().wait();

    Sender sender(owner.hwnd(), kAdd);
    sender.Probe();
    hold.release.set_value();

    EXPECT_EQ(sender.Result(), 0);
    EXPECT_FALSE(handled);
    owner.Join();
    SetLastError(0);
    EXPECT_EQ(SendMessageA(owner.hwnd(), kAdd, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(handled);
    DestroyWindow(owner.hwnd());
}

TEST(GetMessageA, HandlesSentMessagesBeforePostedOnesAndKeepsTheirOrder) {
    Hold hold;
    std::mutex lock;
    std::vector<std::string> seen;
    Owner owner([&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message == kHold)
            return hold();
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back((message == kAdd ? "sent " : "posted ") + std::to_string(wParam));
        return 0;
    });
    PostMessageA(owner.hwnd(), kHold, 0, 0);
    hold.holding.get_future().wait();
    PostMessageA(owner.hwnd(), kMark, 1, 0);
    Sender sender(owner.hwnd(), kAdd); // wParam 0
    sender.Probe();
    PostMessageA(owner.hwnd(), kMark, 2, 0);
    hold.release.set_value();
    EXPECT_EQ(sender.Result(), 0);
    SendMessageA(owner.hwnd(), kAdd, 3, 0); // handled after everything before it

    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> expected{"sent 0", "posted 1", "posted 2", "sent 3"};
    EXPECT_EQ(seen, expected);
}

TEST(GetMessageA, ReturnsFalseForWmQuitPostedAsAMessage) {
    std::promise<int> code;
    std::promise<DWORD> id;
    std::thread t([&] {
        MSG msg;
        PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE); // makes the queue
        id.set_value(GetCurrentThreadId());
        while (GetMessageA(&msg, 0, 0, 0))
            DispatchMessageA(&msg);
        code.set_value(static_cast<int>(msg.wParam));
    });
    EXPECT_TRUE(PostThreadMessageA(id.get_future().get(), WM_QUIT, 5, 0));
    EXPECT_EQ(code.get_future().get(), 5);
    t.join();
}

} // namespace
