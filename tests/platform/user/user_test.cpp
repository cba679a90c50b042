/*
 * Checks the window layer from outside through Win32-style calls: message delivery, queue state,
 * timers, window lifetime, menus, message boxes and the headless HTML view. Tests about message
 * traffic tell the shared Recorder which messages to watch, act, and compare its log with the
 * exact expected order. Tests about menus and boxes install a screen with SetScreen, let it answer
 * from a script, by default or late from another thread, and uninstall it at the end. Recorder and
 * screen are process-wide, so what one test leaves in them can reach the next.
 */
#include "platform/kernel/resources.h"
#include "platform/user/headless_html_view.h"
#include "platform/user/message_box_buttons.h"
#include "platform/user/screen.h"
#include "platform/user/templates.h"
#include "platform/user/window_manager.h"
#include "tests/support/message_pump.h"
#include "tests/support/recording_window.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using platform::GetTimerPeriod;
using test_support::Entry;
using test_support::Recorder;

namespace {

// Private message numbers above WM_USER. kDone ends a WindowThread's loop, and one message box
// test hooks it to post a quit on the receiving thread.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;
constexpr UINT kDone = WM_USER + 3;

// Runs a thread with its own window and message loop until it gets kDone.
class WindowThread {
public:
    // The window is created inside the new thread because a window belongs to the thread that
    // creates it, and its messages are handled there. The constructor waits in get() until the
    // handle arrives, so hwnd() is usable as soon as the object exists.
    explicit WindowThread(std::string name) {
        std::promise<HWND> made;
        auto future = made.get_future();
        thread_ = std::thread([&made, name] {
            HWND h = Recorder::Create(name);
            made.set_value(h);
            MSG msg;
            while (GetMessageA(&msg, 0, 0, 0)) {
                // Tested before dispatch, so kDone never reaches the window procedure or the
                // Recorder's log.
                if (msg.message == kDone)
                    break;
                DispatchMessageA(&msg);
            }
            // Only the thread that owns a window may destroy it, so this stays here rather than in
            // the destructor.
            DestroyWindow(h);
        });
        hwnd_ = future.get();
    }
    // The join has to follow the post: the loop ends only when it reads kDone, and destroying a
    // std::thread that is still joinable terminates the program.
    ~WindowThread() {
        PostMessageA(hwnd_, kDone, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

private:
    std::thread thread_;
    HWND hwnd_ = 0;
};

TEST(SendMessage, AcrossThreadsTheWaitingSenderStillHandlesWhatIsSentToIt) {
    Recorder::Get().Watch({kPing, kPong});
    HWND a = Recorder::Create("a"); // this thread's window
    WindowThread other("b");
    // b answers a ping by sending a pong back to a, whose thread is waiting in its own SendMessage.
    Recorder::Get().OnMessage(kPing,
                              [a](HWND, WPARAM w, LPARAM) { return SendMessageA(a, kPong, w + 1, 0) + 100; });
    // Ping 1 makes b send pong 2; this returns 2 * 10 = 20, and b's handler adds 100, which gives
    // the 120 expected below.
    Recorder::Get().OnMessage(kPong, [](HWND, WPARAM w, LPARAM) { return static_cast<LRESULT>(w * 10); });

    LRESULT r = SendMessageA(other.hwnd(), kPing, 1, 0);

    EXPECT_EQ(r, 120);
    // The pong is sent from inside the ping's handler, so the ping has to be logged before its
    // handler runs for this order to hold.
    std::vector<Entry> expected{{"b", kPing, 1}, {"a", kPong, 2}};
    EXPECT_EQ(Recorder::Get().Log(), expected);
    Recorder::Get().Clear();
    DestroyWindow(a);
}

TEST(SendMessage, SameThreadIsADirectCallAndPostedMessagesKeepTheirOrder) {
    // WM_NULL is watched as well, so a stray one dispatched to the window would break the exact
    // comparison below.
    Recorder::Get().Watch({kPing, kPong, WM_NULL});
    HWND a = Recorder::Create("a");
    PostMessageA(a, kPong, 1, 0);
    EXPECT_EQ(SendMessageA(a, kPing, 7, 0), 0); // handled at once, ahead of the posted one
    PostMessageA(a, kPong, 2, 0);
    MSG msg;
    // No window and no range given, so the loop takes whatever is queued for this thread and ends
    // when nothing is left.
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    std::vector<Entry> expected{{"a", kPing, 7}, {"a", kPong, 1}, {"a", kPong, 2}};
    EXPECT_EQ(Recorder::Get().Log(), expected);
    // A send can return 0 for a valid window too, so the last error is what tells a bad handle
    // apart. It is read straight after the call, before another call can change it.
    EXPECT_EQ(SendMessageA(0x7FFFFFF0u, kPing, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    Recorder::Get().Clear();
    DestroyWindow(a);
}

using test_support::PumpUntil;

TEST(GetQueueStatus, NamesWhatWaitsAndWhatArrivedSinceTheLastLook) {
    HWND a = Recorder::Create("a");
    // Empties the queue first, so that nothing left from creating the window counts as waiting or
    // new.
    test_support::Pump();
    const UINT both = QS_POSTMESSAGE | QS_SENDMESSAGE;
    EXPECT_EQ(GetQueueStatus(both), 0u);
    PostMessageA(a, kPing, 1, 0);
    EXPECT_EQ(GetQueueStatus(both), MAKELONG(QS_POSTMESSAGE, QS_POSTMESSAGE));
    EXPECT_EQ(GetQueueStatus(both), MAKELONG(QS_POSTMESSAGE, 0)); // still waiting, no longer new
    EXPECT_EQ(GetQueueStatus(QS_SENDMESSAGE), 0u);                // not asked for
    // Another thread's send waits until this one reads its queue.
    std::thread sender([a] { SendMessageA(a, kPong, 2, 0); });
    // Polls because the other thread reaches its SendMessageA at an unknown moment; it then stays
    // blocked there until this thread looks at its queue.
    EXPECT_TRUE(
        test_support::Eventually([] { return (GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE) != 0; }));
    PostMessageA(a, kPing, 3, 0);
    MSG msg;
    // The range holds only WM_APP, which nobody posts, yet a peek still runs sends from other
    // threads. It must come before the join, as the sender cannot finish until its message is
    // handled.
    EXPECT_FALSE(PeekMessageA(&msg, 0, WM_APP, WM_APP, PM_REMOVE)); // handles the send, takes no post
    sender.join();
    EXPECT_EQ(GetQueueStatus(both), MAKELONG(QS_POSTMESSAGE, 0)); // the look cleared what was new
    test_support::Pump();
    EXPECT_EQ(GetQueueStatus(both), 0u);
    DestroyWindow(a);
}

TEST(Timers, SettingAnIdAgainReplacesItsPeriodInsteadOfAddingATimer) {
    Recorder::Get().Watch({WM_TIMER});
    HWND a = Recorder::Create("a");
    EXPECT_EQ(SetTimer(a, 1, 20, nullptr), 1u);
    EXPECT_EQ(SetTimer(a, 1, 3600000, nullptr), 1u); // same id: one timer, an hour away now
    EXPECT_EQ(GetTimerPeriod(a, 1), 3600000u);
    SetTimer(a, 2, 10, nullptr);
    // Timer 2 fires every 10 ms, so three entries take about 30 ms, long enough for timer 1 to
    // show up had its first 20 ms period survived.
    PumpUntil([] { return Recorder::Get().Log().size() >= 3; });
    // WM_TIMER carries the timer's id in wParam.
    for (const auto& e : Recorder::Get().Log())
        EXPECT_EQ(e.wParam, 2u) << "timer 1 fired although it was re-armed";
    EXPECT_TRUE(KillTimer(a, 2));
    // A second kill finds no timer and says so; likewise a period of 0 below means that no such
    // timer exists.
    EXPECT_FALSE(KillTimer(a, 2));
    EXPECT_TRUE(KillTimer(a, 1));
    EXPECT_EQ(GetTimerPeriod(a, 1), 0u);
    DestroyWindow(a);
}

TEST(Timers, PeriodsAreClampedToWhatWindowsAccepts) {
    HWND a = Recorder::Create("a");
    // Out-of-range periods are accepted and adjusted, not refused: 0 becomes the minimum and
    // 0xFFFFFFFF the maximum.
    SetTimer(a, 1, 0, nullptr);
    EXPECT_EQ(GetTimerPeriod(a, 1), USER_TIMER_MINIMUM);
    SetTimer(a, 1, 0xFFFFFFFFu, nullptr);
    EXPECT_EQ(GetTimerPeriod(a, 1), USER_TIMER_MAXIMUM);
    DestroyWindow(a);
}

TEST(Windows, DestroyOrderAndVisibilityFollowTheParentChain) {
    Recorder::Get().Watch({WM_DESTROY, WM_NCDESTROY});
    HWND parent = Recorder::Create("parent", WS_POPUP | WS_VISIBLE);
    HWND child = Recorder::Create("child", WS_CHILD | WS_VISIBLE, parent);
    EXPECT_TRUE(IsWindowVisible(child));
    // Only the parent is hidden. The child's own style is untouched, but being visible needs every
    // window up the chain to be visible.
    ShowWindow(parent, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child)); // an invisible parent hides its children
    EXPECT_EQ(GetParent(child), parent);
    DestroyWindow(parent);
    // WM_DESTROY goes from the parent down, while its children still exist; WM_NCDESTROY comes
    // back up, so the parent gets its last message after the child is gone.
    std::vector<Entry> expected{{"parent", WM_DESTROY, 0},
                                {"child", WM_DESTROY, 0},
                                {"child", WM_NCDESTROY, 0},
                                {"parent", WM_NCDESTROY, 0}};
    EXPECT_EQ(Recorder::Get().Log(), expected);
    EXPECT_FALSE(IsWindow(child));
}

// A paint that decided what to draw before another thread minimized the window must not swallow that
// change: the owner paints again, minimized.
TEST(Windows, AMinimizeDuringAPaintOnAnotherThreadIsPaintedAfterIt) {
    // Static because the window procedure is a lambda without captures, the only kind that
    // converts to a plain function pointer.
    static std::atomic<int> paints{0};
    static std::atomic<bool> iconicPaint{false};
    WNDCLASSA wc{};
    wc.lpfnWndProc = [](HWND h, UINT message, WPARAM w, LPARAM l) -> LRESULT {
        if (message != WM_PAINT)
            return DefWindowProcA(h, message, w, l);
        // Sampled before the stall below, so the first paint keeps the answer "not minimized" even
        // though the window is minimized by the time it finishes.
        bool iconic = IsIconic(h) != FALSE;
        // Only the first paint sees 0 here. It waits for the minimize, at most 5000 sleeps of 1
        // ms, so a minimize that never comes fails the test instead of hanging it.
        if (paints++ == 0) // the first paint is still drawing the normal window when the minimize comes
            for (int i = 0; i < 5000 && !IsIconic(h); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // BeginPaint marks the window as painted. This is the step that could swallow the repaint
        // the minimize asked for while this paint was stalled.
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        // Set only by a paint that began with the window already minimized, so the stalled first
        // paint cannot satisfy the test.
        if (iconic)
            iconicPaint = true;
        return 0;
    };
    wc.lpszClassName = "PaintRace";
    RegisterClassA(&wc); // already there when the test repeats
    // The statics outlive a run. With paints left above 0, a repeated test would never stall its
    // first paint, so both are reset before the owner thread starts.
    paints = 0;
    iconicPaint = false;
    std::promise<HWND> made;
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        HWND h = CreateWindowExA(0, "PaintRace", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
        made.set_value(h);
        MSG msg;
        // stop is looked at only between messages, and GetMessageA sleeps while the queue is
        // empty.
        while (!stop && GetMessageA(&msg, 0, 0, 0))
            DispatchMessageA(&msg);
        DestroyWindow(h);
    });
    HWND h = made.get_future().get();
    // paints is raised before the stall, so once it is above 0 the first paint is under way and
    // the minimize lands in the middle of it.
    ASSERT_TRUE(test_support::Eventually([] { return paints.load() > 0; }));
    ShowWindow(h, SW_MINIMIZE);
    EXPECT_TRUE(test_support::Eventually([] { return iconicPaint.load(); }));
    stop = true;
    // Wakes the owner out of GetMessageA so that it sees stop. Posted after stop is set; the other
    // way round, the owner could take the message, find stop still false and sleep again.
    PostMessageA(h, WM_NULL, 0, 0);
    owner.join();
}

TEST(Windows, RegisteredMessagesAreSharedByNameIgnoringCase) {
    UINT a = RegisterWindowMessageA("TaskbarCreated");
    // Registered messages start at 0xC000, above the WM_USER and WM_APP ranges, so they cannot
    // collide with kPing and the like.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("TASKBARCREATED"), a);
    EXPECT_NE(RegisterWindowMessageA("SomethingElse"), a);
    EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

TEST(Windows, SetIconKeepsBothSizesAndReturnsThePrevious) {
    HWND a = Recorder::Create("a");
    // Each size has its own slot and a set returns what that slot held: 0 for the first big and
    // the first small icon, then 0x111 when 0x333 replaces the big one, with the small one still
    // 0x222.
    EXPECT_EQ(SendMessageA(a, WM_SETICON, ICON_BIG, 0x111), 0);
    EXPECT_EQ(SendMessageA(a, WM_SETICON, ICON_SMALL, 0x222), 0);
    EXPECT_EQ(SendMessageA(a, WM_SETICON, ICON_BIG, 0x333), 0x111);
    EXPECT_EQ(SendMessageA(a, WM_GETICON, ICON_SMALL, 0), 0x222);
    DestroyWindow(a);
}

// Each entry gives text, command id, flags and children. The separator has no text and id 0 but
// takes a position, so "&Run" is at position 3 with id 12.
const platform::MenuTemplate kMenu{{
    {"Settings",
     0,
     MF_POPUP,
     {{"&Open", 10, 0, {}}, {"&Exit", 11, 0, {}}, {nullptr, 0, MF_SEPARATOR, {}}, {"&Run", 12, 0, {}}}},
}};

// Gives each menu test the template above as resource 900 and a quiet headless screen of its own,
// and removes that screen afterwards.
class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the table stays valid after SetUp returns; each test of the fixture registers
        // this same table.
        static const platform::Resource table[] = {{platform::ResourceType::Menu, 900, &kMenu, sizeof kMenu}};
        platform::RegisterResources(table);
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
    }
    void TearDown() override { platform::SetScreen(nullptr); }
    // Held here as well as by the platform, so that a test can script choices and read back which
    // menus were shown.
    std::shared_ptr<platform::HeadlessScreen> screen_;
};

TEST_F(MenuTest, LoadedFromResourcesWithItemsIdsAndStates) {
    HMENU bar = LoadMenuA(0, MAKEINTRESOURCE(900));
    ASSERT_NE(bar, 0u);
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(GetMenuItemID(bar, 0), 0xFFFFFFFFu); // a submenu
    HMENU popup = GetSubMenu(bar, 0);
    ASSERT_NE(popup, 0u);
    EXPECT_EQ(GetMenuItemCount(popup), 4);
    UINT ids[] = {GetMenuItemID(popup, 0), GetMenuItemID(popup, 1), GetMenuItemID(popup, 2),
                  GetMenuItemID(popup, 3)};
    EXPECT_EQ(ids[0], 10u);
    EXPECT_EQ(ids[1], 11u);
    EXPECT_EQ(ids[2], 0u); // separator
    EXPECT_EQ(ids[3], 12u);
    // TRUE means that 0 is a position; FALSE in the next call asks for the answer as an id, hence
    // 10.
    EXPECT_TRUE(SetMenuDefaultItem(popup, 0, TRUE));
    EXPECT_EQ(GetMenuDefaultItem(popup, FALSE, 0), 10u);
    // Returns the state before the change: unchecked (0) here, MF_CHECKED on the next call, which
    // clears it again.
    EXPECT_EQ(CheckMenuItem(popup, 11, MF_BYCOMMAND | MF_CHECKED), 0u);
    EXPECT_EQ(CheckMenuItem(popup, 11, MF_BYCOMMAND | MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
    EXPECT_EQ(CheckMenuItem(bar, 12, MF_BYCOMMAND | MF_CHECKED), 0u); // found in the submenu
    // Position 3 is id 12, the item just checked through the bar. Reading it by id below must
    // therefore show both grayed and checked.
    EXPECT_EQ(EnableMenuItem(popup, 3, MF_BYPOSITION | MF_GRAYED), 0);
    EXPECT_EQ(GetMenuState(popup, 12, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED), MF_GRAYED | MF_CHECKED);
    char text[16];
    // The result counts characters without the terminating zero: "&Exit" is 5, with the ampersand
    // included.
    EXPECT_EQ(GetMenuStringA(popup, 1, text, sizeof text, MF_BYPOSITION), 5);
    EXPECT_STREQ(text, "&Exit");
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(popup)); // submenus go with their menu
    EXPECT_EQ(LoadMenuA(0, MAKEINTRESOURCE(901)), 0u);
}

TEST_F(MenuTest, TrackPopupMenuNotifiesTheOwnerAndPostsTheChosenCommand) {
    Recorder::Get().Watch(
        {WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_UNINITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND});
    HWND owner = Recorder::Create("owner");
    HMENU bar = LoadMenuA(0, MAKEINTRESOURCE(900));
    HMENU popup = GetSubMenu(bar, 0);
    SetMenuDefaultItem(popup, 0, TRUE);

    // The choice has to be scripted before the call, because the headless screen answers while
    // TrackPopupMenu is still running.
    screen_->ScriptMenuChoices({11});
    // Without TPM_RETURNCMD the result only says that something was chosen. The command itself
    // arrives as a posted WM_COMMAND, so the log is complete only after the loop below.
    EXPECT_TRUE(TrackPopupMenu(popup, TPM_LEFTALIGN, 5, 6, 0, owner, nullptr));
    MSG msg;
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    std::vector<Entry> expected{{"owner", WM_ENTERMENULOOP, TRUE},
                                {"owner", WM_INITMENUPOPUP, static_cast<WPARAM>(popup)},
                                {"owner", WM_UNINITMENUPOPUP, static_cast<WPARAM>(popup)},
                                {"owner", WM_EXITMENULOOP, TRUE},
                                {"owner", WM_COMMAND, 11}};
    EXPECT_EQ(Recorder::Get().Log(), expected);
    auto shown = screen_->PopupMenus();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].x, 5);
    ASSERT_EQ(shown[0].items.size(), 4u);
    EXPECT_TRUE(shown[0].items[0].isDefault);
    EXPECT_TRUE(shown[0].items[2].separator);

    // Cancelled: nothing posted; with TPM_RETURNCMD the choice is returned instead.
    screen_->ScriptMenuChoices({0, 12});
    EXPECT_FALSE(TrackPopupMenu(popup, TPM_NONOTIFY, 0, 0, 0, owner, nullptr));
    EXPECT_EQ(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, 0, owner, nullptr), 12);
    // Peeks for WM_COMMAND alone, to show that neither the cancelled call nor the TPM_RETURNCMD
    // call posted one.
    EXPECT_FALSE(PeekMessageA(&msg, 0, WM_COMMAND, WM_COMMAND, PM_REMOVE));
    DestroyMenu(bar);
    DestroyWindow(owner);
    Recorder::Get().Clear();
}

// A screen whose person answers later, from another thread.
class SlowScreen : public platform::HeadlessScreen {
public:
    // Stores the request and returns without answering, so the caller stays blocked until a test
    // calls pending. Only the newest answer is kept: a second box overwrites the first one's.
    void AskMessageBox(const platform::MessageBoxRequest& request, std::function<void(int)> answer) override {
        std::lock_guard<std::mutex> hold(lock);
        asked.push_back(request);
        pending = std::move(answer);
    }
    // Guards asked and pending, which the asking threads write while the test thread reads them.
    std::mutex lock;
    std::vector<platform::MessageBoxRequest> asked;
    std::function<void(int)> pending;
};

TEST(MessageBox, BlocksItsCallerOnAnyThreadUntilAnswered) {
    auto screen = std::make_shared<SlowScreen>();
    platform::SetScreen(screen);
    std::atomic<int> result{0};
    // returnedUnanswered is worked out on the worker right after its box returns, and catches a
    // MessageBoxA that did not wait.
    std::atomic<bool> answered{false}, returnedUnanswered{false};
    std::thread worker([&] {
        result = MessageBoxA(0, "Out of memory", "Ravelink", MB_YESNO | MB_DEFBUTTON2);
        returnedUnanswered = !answered;
    });
    PumpUntil([&] {
        std::lock_guard<std::mutex> hold(screen->lock);
        return !screen->asked.empty();
    });
    {
        std::lock_guard<std::mutex> hold(screen->lock);
        ASSERT_EQ(screen->asked.size(), 1u);
        EXPECT_EQ(screen->asked[0].text, "Out of memory");
        // The second button of a Yes/No box is No.
        EXPECT_EQ(screen->asked[0].defaultButton, IDNO);
        // Set before the answer is given. In the other order the worker could wake and read
        // answered while it is still false, although it had waited properly.
        answered = true;
        // Called with the lock held, so the answer must not lead back into AskMessageBox on this
        // thread: the mutex is not recursive.
        screen->pending(IDYES);
    }
    worker.join();
    EXPECT_FALSE(returnedUnanswered);
    EXPECT_EQ(result.load(), IDYES);
    platform::SetScreen(nullptr);
}

// Nobody answers the boxes of a program that ends: waiting ones and later ones get the answer that backs out,
// and WM_QUIT ends a box as it ends any modal loop, so neither a signal nor a quit can leave a thread
// waiting.
TEST(MessageBox, EndOfTheProgramOrOfTheLoopAnswersWithTheBackingOutButton) {
    // Cancel wins where the box has it, otherwise No, Abort or the lone OK. 0x0F matches none of
    // the button sets before it and gets IDOK.
    struct Case {
        UINT type;
        int expected;
    } cases[] = {{MB_OK, IDOK},    {MB_OKCANCEL, IDCANCEL},    {MB_YESNOCANCEL, IDCANCEL},
                 {MB_YESNO, IDNO}, {MB_RETRYCANCEL, IDCANCEL}, {MB_ABORTRETRYIGNORE, IDABORT},
                 {0x0F, IDOK}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::MessageBoxEndAnswer(c.type), c.expected) << std::hex << c.type;

    auto screen = std::make_shared<SlowScreen>();
    platform::SetScreen(screen);
    // Builds a condition for PumpUntil. asked only grows during the test, so the counts waited for
    // run 1, 2, 3.
    auto asked = [&](std::size_t n) {
        return [&screen, n] {
            std::lock_guard<std::mutex> hold(screen->lock);
            return screen->asked.size() >= n;
        };
    };
    // A box on a thread without windows and one on a thread that keeps handling messages.
    std::atomic<int> bare{0}, windowed{0};
    std::thread first([&] { bare = MessageBoxA(0, "first", "Ravelink", MB_YESNO); });
    // Waiting for each box in turn ensures that both are open when the end comes, and that pending
    // belongs to the second.
    PumpUntil(asked(1));
    std::thread second([&] {
        HWND h = Recorder::Create("box owner");
        windowed = MessageBoxA(h, "second", "Ravelink", MB_OKCANCEL);
        DestroyWindow(h);
    });
    PumpUntil(asked(2));
    platform::EndMessageBoxes();
    first.join();
    second.join();
    EXPECT_EQ(bare.load(), IDNO);
    EXPECT_EQ(windowed.load(), IDCANCEL);
    screen->pending(IDYES); // the person's late answer changes nothing
    // Asked after the end was declared, so it returns at once and never reaches the screen, as the
    // unchanged count of 2 shows.
    EXPECT_EQ(MessageBoxA(0, "late", "Ravelink", MB_RETRYCANCEL), IDCANCEL);
    EXPECT_EQ(screen->asked.size(), 2u) << "a box was asked while the program ends";
    // Lifts the end state. Otherwise the third box would be answered without being asked, and the
    // wait for asked(3) would not be met.
    platform::EndMessageBoxes(false);

    // WM_QUIT while a box waits: the box ends and the quit reaches the outer loop.
    std::atomic<int> quitBox{0};
    std::atomic<bool> quitSeen{false};
    std::thread looping([&] {
        HWND h = Recorder::Create("quitting");
        quitBox = MessageBoxA(h, "third", "Ravelink", MB_YESNOCANCEL);
        MSG msg;
        // The box must leave the quit in this thread's queue or put it back; one that consumed it
        // would let the outer loop run on.
        quitSeen = PeekMessageA(&msg, 0, WM_QUIT, WM_QUIT, PM_REMOVE) != FALSE;
        DestroyWindow(h);
    });
    PumpUntil(asked(3));
    // PostQuitMessage affects only the calling thread's queue, so it has to run in a handler on
    // the quitting window's thread and not directly from the test.
    Recorder::Get().OnMessage(kDone, [](HWND, WPARAM, LPARAM) {
        PostQuitMessage(0);
        return LRESULT{0};
    });
    HWND quitting = 0;
    {
        std::lock_guard<std::mutex> hold(screen->lock);
        // The third request names its owner, which hands over the other thread's window without a
        // promise.
        quitting = screen->asked[2].owner;
    }
    PostMessageA(quitting, kDone, 0, 0);
    looping.join();
    Recorder::Get().Clear();
    EXPECT_EQ(quitBox.load(), IDCANCEL);
    EXPECT_TRUE(quitSeen.load());
    platform::SetScreen(nullptr);
}

// A popup menu open when the program ends is cancelled as a box is answered: the end (a signal's Exit) would
// otherwise wait inside the menu's loop for a person who is not coming.
TEST(PopupMenu, EndOfTheProgramCancelsAnOpenMenuAndLaterOnes) {
    struct MenuScreen : platform::HeadlessScreen {
        void ShowPopupMenu(const platform::PopupMenuRequest&, std::function<void(UINT)> choose) override {
            // ShowPopupMenu runs for a menu on the tracking thread while the test thread reads
            // shown, so both take the lock.
            std::lock_guard<std::mutex> hold(lock);
            ++shown;
            pending = std::move(choose); // never answered by a person
        }
        std::mutex lock;
        int shown = 0;
        std::function<void(UINT)> pending;
    };
    auto screen = std::make_shared<MenuScreen>();
    platform::SetScreen(screen);
    // Starts at -1, so that the 0 checked later can only come from a TrackPopupMenu that returned.
    std::atomic<int> result{-1};
    std::thread tracking([&] {
        HWND h = Recorder::Create("menu owner");
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 7, "Exit");
        result = TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, h, nullptr);
        DestroyMenu(menu);
        DestroyWindow(h);
    });
    // The menu must be open before the end is declared; otherwise only the case of a menu opened
    // later would be tested.
    PumpUntil([&] {
        std::lock_guard<std::mutex> hold(screen->lock);
        return screen->shown == 1;
    });
    platform::EndMessageBoxes();
    tracking.join();
    EXPECT_EQ(result.load(), 0);
    {
        std::lock_guard<std::mutex> hold(screen->lock);
        // By now the tracking thread has destroyed its menu and window, so the stored callback has
        // to remain callable after its call is over.
        screen->pending(7); // the person's late choice changes nothing
    }
    HWND h = Recorder::Create("late menu owner");
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, 7, "Exit");
    EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 10, 10, 0, h, nullptr), 0);
    {
        std::lock_guard<std::mutex> hold(screen->lock);
        EXPECT_EQ(screen->shown, 1) << "a menu was shown while the program ends";
    }
    DestroyMenu(menu);
    DestroyWindow(h);
    // The end state is process-wide; left on, later tests' boxes would get the backing-out answer
    // instead of their own.
    platform::EndMessageBoxes(false);
    platform::SetScreen(nullptr);
}

TEST(MessageBox, HeadlessTakesTheDefaultButtonAtOnce) {
    auto screen = std::make_shared<platform::HeadlessScreen>();
    screen->SetQuiet(true);
    platform::SetScreen(screen);
    // MB_DEFBUTTON2 and MB_DEFBUTTON3 count buttons from the left, so the second of Abort, Retry,
    // Ignore is Retry. With no flag the first button is the default.
    struct Case {
        UINT type;
        int expected;
    } cases[] = {{MB_OK, IDOK},
                 {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
                 {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
                 {MB_YESNO, IDYES},
                 {MB_RETRYCANCEL | MB_DEFBUTTON3, IDRETRY}, // no third button: the first is the default
                 {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY}};
    for (const auto& c : cases)
        EXPECT_EQ(MessageBoxA(0, "text", "caption", c.type), c.expected) << std::hex << c.type;
    platform::SetScreen(nullptr);
}

TEST(HeadlessHtmlView, BuildsTheElementModelAndReportsOnlyBoundEvents) {
    Recorder::Get().Watch({platform::HtmlViewEventMessage()});
    HWND owner = Recorder::Create("owner");
    platform::HeadlessHtmlView view(owner);
    // Mixes unquoted, single-quoted and double-quoted ids. The inputs inside the comment and
    // inside the script string look like elements but must not become any.
    view.Navigate(
        "<html><!-- <input id=ghost> --><body><input type=\"checkbox\" id=C name=\"C1\" value=\"ON\">"
        "<input type=text id='T' value=\"er\" size=1><img id=Pic src=\"file:img/x.gif\">"
        "<script>var s = '<input id=\"fake\">';</script></body></html>",
        "text/html; charset=windows-1252");
    EXPECT_TRUE(view.HasElement("C"));
    EXPECT_TRUE(view.HasElement("Pic"));
    EXPECT_FALSE(view.HasElement("ghost"));
    EXPECT_FALSE(view.HasElement("fake"));
    EXPECT_EQ(view.GetProperty("T", platform::kDispidValue), "er");
    EXPECT_EQ(view.GetChecked("C"), false);

    EXPECT_FALSE(view.Click("C")); // nothing bound yet: the box still ticks, the owner hears nothing
    EXPECT_EQ(view.GetChecked("C"), true);
    view.ConnectEvents({{"C", platform::kDispidClick}, {"T", platform::kDispidChange}});
    // Click returns whether the owner was told, not whether the element changed. The tick flips on
    // every click: true after the unbound one, false after this one.
    EXPECT_TRUE(view.Click("C"));
    EXPECT_EQ(view.GetChecked("C"), false);
    EXPECT_TRUE(view.Change("T", "45"));
    // Pic exists but has no bound event and "missing" does not exist; both give false and log
    // nothing.
    EXPECT_FALSE(view.Click("Pic"));
    EXPECT_FALSE(view.Click("missing"));
    EXPECT_EQ(view.GetProperty("T", platform::kDispidValue), "45");

    // Read before anything is dispatched, so the two entries, C's click and T's change, show that
    // element events are delivered within the call itself.
    auto log = Recorder::Get().Log();
    ASSERT_EQ(log.size(), 2u); // the posted document-complete is still queued
    EXPECT_EQ(log[0].wParam, static_cast<WPARAM>(platform::HtmlEventKind::Element));
    MSG msg;
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
    EXPECT_EQ(Recorder::Get().Log().back().wParam,
              static_cast<WPARAM>(platform::HtmlEventKind::DocumentComplete));
    DestroyWindow(owner);
}

} // namespace
