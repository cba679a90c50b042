/*
 * Checks how the tray icon's animation steps through its frames, when it ends and which icon it
 * leaves behind. Time is simulated in two ways: g_seconds drives the local clock used for
 * durations, and Tick delivers WM_TIMER directly, so no test waits for a real timer. Results are
 * read from the shell's icon list, or from the tray's own record where the icon is hidden or a
 * frame has no icon.
 */
#include "platform/user/window_manager.h"
#include "tests/tray/tray_fixture.h"

#include <atomic>

namespace {

using namespace test_support;

// A local clock the test moves by whole seconds.
std::atomic<int> g_seconds{0};
// Turns the counter into a time of day that starts at 09:00:00; 100 becomes 09:01:40. The
// milliseconds stay at 999, so only whole seconds can make a difference.
void TestClock(SYSTEMTIME* t) {
    int s = g_seconds.load();
    *t = SYSTEMTIME{2026,
                    12,
                    2,
                    15,
                    static_cast<WORD>(9 + s / 3600),
                    static_cast<WORD>(s / 60 % 60),
                    static_cast<WORD>(s % 60),
                    999};
}

class TrayAnimation : public TrayTest {
protected:
    void SetUp() override {
        // Has to come first: it registers the resources and resets the shell before an icon is
        // loaded and added.
        TrayTest::SetUp();
        g_seconds = 0;
        platform::SetLocalTimeForTesting(&TestClock);
        before_ = ::LoadIconA(0, MAKEINTRESOURCE(128));
        tray_.Create(&owner_, WM_APP + 10, "tip", before_, 129, FALSE);
        // Restarts the request log after the add made by Create, so a test that expects an empty
        // log sees only its own requests.
        platform::shell::RecordRequests(true);
    }
    // Sent, not posted, so the handler has finished when Tick returns.
    void Tick(UINT_PTR id = CSystemTray::kAnimationTimerId) {
        ::SendMessageA(tray_.GetSafeHwnd(), WM_TIMER, id, 0);
    }
    HICON Shown() { return platform::shell::TrayIcons().at(0).icon; }

    Owner owner_;
    HICON before_ = 0;
    HICON frames_[3] = {0x70010, 0x70012, 0x70014}; // handles the class never looks into
    CSystemTray tray_;
};

TEST_F(TrayAnimation, NothingToAnimateStartsNoTimer) {
    EXPECT_FALSE(tray_.StartAnimation(100, 0));
    EXPECT_EQ(platform::GetTimerPeriod(tray_.GetSafeHwnd(), CSystemTray::kAnimationTimerId), 0u);
    EXPECT_FALSE(tray_.EndAnimation()); // nothing running: the icon stays
    EXPECT_EQ(Shown(), before_);
    EXPECT_TRUE(platform::shell::RecordedRequests().empty());
}

TEST_F(TrayAnimation, FramesFollowOneAfterTheStartAndWrapAround) {
    ASSERT_TRUE(tray_.SetAnimationIcons(frames_, 3));
    ASSERT_TRUE(tray_.StartAnimation(250, 0));
    EXPECT_EQ(platform::GetTimerPeriod(tray_.GetSafeHwnd(), CSystemTray::kAnimationTimerId), 250u);
    std::vector<HICON> shown;
    for (int i = 0; i < 5; ++i) {
        g_seconds += 100; // without a duration time does not matter
        Tick();
        shown.push_back(Shown());
    }
    // Tick n shows frame n % 3, so five ticks give 1, 2, 0, 1, 2; frame 0 first appears at the
    // wrap.
    EXPECT_EQ(shown, (std::vector<HICON>{frames_[1], frames_[2], frames_[0], frames_[1], frames_[2]}));
    Tick(55); // another timer's tick changes nothing
    EXPECT_EQ(Shown(), frames_[2]);
    EXPECT_TRUE(tray_.EndAnimation());
    EXPECT_EQ(Shown(), before_);
    EXPECT_FALSE(tray_.IsAnimating());
    EXPECT_EQ(platform::GetTimerPeriod(tray_.GetSafeHwnd(), CSystemTray::kAnimationTimerId), 0u);
}

// A duration of 2 s ends at the first tick at which the whole-second clock has moved on by 3.
TEST_F(TrayAnimation, DurationCountsWholeSeconds) {
    ASSERT_TRUE(tray_.SetAnimationIcons(frames_, 2));
    ASSERT_TRUE(tray_.StartAnimation(100, 2));
    // With two frames the ticks alternate 1, 0, 1. At second 3 the elapsed 3 exceeds the duration
    // of 2, and that tick restores the earlier icon instead of showing frame 0.
    struct Step {
        int seconds;
        bool running;
        HICON shown;
    } steps[] = {{0, true, frames_[1]}, {1, true, frames_[0]}, {2, true, frames_[1]}, {3, false, before_}};
    for (auto& s : steps) {
        SCOPED_TRACE(s.seconds);
        g_seconds = s.seconds;
        Tick();
        EXPECT_EQ(tray_.IsAnimating(), s.running);
        EXPECT_EQ(Shown(), s.shown);
    }
}

TEST_F(TrayAnimation, RestartingPutsTheEarlierIconBackFirst) {
    ASSERT_TRUE(tray_.SetAnimationIcons(frames_, 3));
    ASSERT_TRUE(tray_.StartAnimation(100, 0));
    Tick();
    ASSERT_TRUE(tray_.StartAnimation(100, 0)); // saves the icon from before the first animation again
    Tick();
    // Frame 1 again, not 2: the restart also begins the sequence anew.
    EXPECT_EQ(Shown(), frames_[1]);
    tray_.EndAnimation();
    // Had the restart saved the icon on display at that moment, this would be frames_[1].
    EXPECT_EQ(Shown(), before_);
}

TEST_F(TrayAnimation, WhileHiddenFramesStayInTheRecord) {
    ASSERT_TRUE(tray_.SetAnimationIcons(frames_, 3));
    tray_.HideTrayIcon();
    ASSERT_TRUE(tray_.StartAnimation(100, 0));
    // Drops the delete request that hiding sent, so the empty log at the end speaks for the tick
    // and the end of the animation.
    platform::shell::RecordRequests(true);
    Tick();
    EXPECT_EQ(tray_.IconRecord().hIcon, frames_[1]);
    EXPECT_TRUE(tray_.EndAnimation());
    EXPECT_EQ(tray_.IconRecord().hIcon, before_);
    EXPECT_TRUE(platform::shell::RecordedRequests().empty());
}

TEST_F(TrayAnimation, IconNumbersNeedTheApplication) {
    EXPECT_FALSE(tray_.SetAnimationIcons(130u, 128u)); // the wrong way round
    EXPECT_FALSE(tray_.SetAnimationIcons(128u, 130u)); // no application object in this test
    // From here on the same call as above succeeds, because an application object exists.
    CWinApp app("tray test");
    ASSERT_TRUE(tray_.SetAnimationIcons(128u, 130u)); // 129 and 130 do not exist: kept as no icon
    ASSERT_TRUE(tray_.StartAnimation(100, 0));
    Tick();
    EXPECT_EQ(tray_.IconRecord().hIcon, 0u);
    Tick();
    EXPECT_EQ(tray_.IconRecord().hIcon, 0u);
    // The range 128 to 130 makes three frames, so the third tick wraps round to 128.
    Tick();
    EXPECT_EQ(tray_.IconRecord().hIcon, ::LoadIconA(0, MAKEINTRESOURCE(128)));
    tray_.EndAnimation();
}

} // namespace
