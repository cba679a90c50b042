/*
 * Tests how a window is parked in the tray and brought back, and which rectangle its caption
 * animation flies to or from. The fixture installs a screen that records animations as text and
 * fixes the work area, so expected rectangles can be written as plain numbers. A fake taskbar,
 * built from real windows with the shell's class names, or a scripted application-bar answer
 * supplies the notification area; with neither, the corner of the work area is expected. Animation
 * setting, work area and scripted answer outlive a test, so they are set again when it ends.
 */
#include "platform/user/window_manager.h"
#include "tests/tray/tray_fixture.h"
#include "tray/minimize_to_tray.h"

#include <mutex>

namespace {

using namespace test_support;

// The window a popup is parked under (GetParent would name a popup's owner).
HWND ParentOf(HWND h) {
    // Gives 0 for a top-level window and also for one that is not in the snapshot.
    for (auto& w : platform::SnapshotWindows())
        if (w.hwnd == h)
            return w.parent;
    return 0;
}
std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Keeps the caption animations asked for.
class AnimationScreen : public platform::HeadlessScreen {
public:
    void AnimateRects(HWND hwnd, const RECT& from, const RECT& to) override {
        std::lock_guard<std::mutex> hold(lock_);
        animations_.push_back(Text(from) + " -> " + Text(to));
    }
    // Empties the list, so each check sees just the animations since the last call.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(animations_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> animations_;
};

// A window of a given class with children of given classes, each at a screen rectangle.
class FakeTaskbar {
public:
    explicit FakeTaskbar(std::vector<std::pair<const char*, RECT>> children, RECT bar = {0, 738, 1024, 768}) {
        // Every construction registers the classes; where one exists already the call fails and
        // the existing class serves.
        for (const char* name : {"Shell_TrayWnd", "TrayNotifyWnd", "TrayClockWClass", "ReBarWindow32"}) {
            WNDCLASSA wc{};
            wc.lpfnWndProc = &::DefWindowProcA;
            wc.lpszClassName = name;
            ::RegisterClassA(&wc);
        }
        bar_ = ::CreateWindowExA(0, "Shell_TrayWnd", "", WS_POPUP, bar.left, bar.top, bar.right - bar.left,
                                 bar.bottom - bar.top, 0, 0, 0, nullptr);
        HWND parent = bar_;
        // With the default bar, a child at 900,738 on the screen is created at 900,0 in the bar.
        for (auto& [name, r] : children) {
            // Children sit in client coordinates of the taskbar, which has no frame.
            HWND child = ::CreateWindowExA(0, name, "", WS_CHILD, r.left - bar.left, r.top - bar.top,
                                           r.right - r.left, r.bottom - r.top, parent, 0, 0, nullptr);
            (void)child;
        }
    }
    // Takes the children with it, so the next case starts without a taskbar.
    ~FakeTaskbar() { ::DestroyWindow(bar_); }

private:
    HWND bar_;
};

class Minimize : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        animations_ = std::make_shared<AnimationScreen>();
        animations_->SetQuiet(true);
        // Set after the base class's set-up, so that this screen is the one in force during the
        // test.
        platform::SetScreen(animations_);
        SetAnimation(1);
        // The screen is taken as 1024 by 768, less the 30 rows of FakeTaskbar's default bar.
        platform::SetWorkArea(RECT{0, 0, 1024, 738});
    }
    void TearDown() override {
        SetAnimation(1);
        platform::SetWorkArea(RECT{0, 0, 1280, 770});
        TrayTest::TearDown();
    }
    static void SetAnimation(int on) {
        ANIMATIONINFO info{sizeof(ANIMATIONINFO), on};
        ::SystemParametersInfoA(SPI_SETANIMATION, sizeof(info), &info, 0);
    }
    std::shared_ptr<AnimationScreen> animations_;
};

// A clock beside the icons cuts the right edge to its left, 970; a clock above them moves the top
// to its bottom, 720. Without an icon area the whole bar is the answer. With no bar it is a 150 by
// 30 box in the work area's corner: 1024 - 150 = 874 and 738 - 30 = 708.
TEST_F(Minimize, NotificationAreaRectangleFromEachSource) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, RECT>> children; // none and no taskbar: the taskbar is absent
        bool taskbar;
        bool appBar; // the real taskbar answers the application-bar query
        const char* expected;
    } cases[] = {
        {"clock beside the icons",
         {{"TrayNotifyWnd", {900, 738, 1024, 768}}, {"TrayClockWClass", {970, 740, 1024, 768}}},
         true,
         false,
         "900,738,970,768"},
        {"clock above the icons",
         {{"TrayNotifyWnd", {900, 700, 1024, 768}}, {"TrayClockWClass", {900, 700, 1024, 720}}},
         true,
         false,
         "900,720,1024,768"},
        {"other children only", {{"ReBarWindow32", {0, 738, 800, 768}}}, true, false, "0,738,1024,768"},
        {"no children", {}, true, false, "0,738,1024,768"},
        {"no taskbar, no answer: the work area's corner", {}, false, false, "874,708,1024,738"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeTaskbar> bar;
        if (c.taskbar)
            bar = std::make_unique<FakeTaskbar>(c.children);
        RECT r{};
        GetNotificationAreaRect(&r);
        EXPECT_EQ(Text(r), c.expected);
    }
}

// The application-bar answer, as the shell's own taskbar gives it without its windows being found.
TEST_F(Minimize, ApplicationBarEdges) {
    // Along the bar the result runs from 100 to 16 pixels before its right or bottom end: 1024 -
    // 100 = 924 and 1024 - 16 = 1008, or 668 and 752 for a height of 768. Across the bar it takes
    // the full thickness.
    struct Case {
        UINT edge;
        RECT bar;
        const char* expected;
    } cases[] = {
        {ABE_BOTTOM, {0, 738, 1024, 768}, "924,738,1008,768"},
        {ABE_TOP, {0, 0, 1024, 30}, "924,0,1008,30"},
        {ABE_LEFT, {0, 0, 60, 768}, "0,668,60,752"},
        {ABE_RIGHT, {964, 0, 1024, 768}, "964,668,1024,752"},
        {7, {0, 0, 1, 1}, "1,2,3,4"}, // an edge we do not know leaves the rectangle alone
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.edge);
        platform::shell::SetAppBarAnswerForTesting(true, c.edge, c.bar);
        // Starts with values of its own, so that a rectangle left alone can be told from one set
        // to zero.
        RECT r{1, 2, 3, 4};
        GetNotificationAreaRect(&r);
        EXPECT_EQ(Text(r), c.expected);
    }
    // The answer is kept by the platform layer, so it is switched off for the tests that follow.
    platform::shell::SetAppBarAnswerForTesting(false, 0, {});
}

TEST_F(Minimize, MinimizeParksTheWindowAndRestoreBringsItBack) {
    FakeTaskbar bar({{"TrayNotifyWnd", {900, 738, 1024, 768}}, {"TrayClockWClass", {970, 740, 1024, 768}}});
    Owner dialog;
    HWND h = dialog.GetSafeHwnd();
    ::SetActiveWindow(0);
    MinimizeToTray(&dialog, FALSE);
    // The flight ends at the icon area without the clock, which starts at 970.
    EXPECT_EQ(animations_->Take(), std::vector<std::string>{"100,100,400,350 -> 900,738,970,768"});
    CWnd& owner = HiddenOwnerWindow();
    ASSERT_TRUE(::IsWindow(owner.GetSafeHwnd()));
    // Parking changes the parent and hides the window; its place on the screen stays, so restoring
    // needs no saved position.
    EXPECT_EQ(ParentOf(h), owner.GetSafeHwnd());
    EXPECT_FALSE(::GetWindowLongA(h, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(::IsWindowVisible(owner.GetSafeHwnd()));
    RECT r;
    ::GetWindowRect(h, &r);
    EXPECT_EQ(Text(r), "100,100,400,350"); // not moved

    HWND first = owner.GetSafeHwnd();
    MinimizeToTray(&dialog, FALSE); // twice: one owner window
    EXPECT_EQ(owner.GetSafeHwnd(), first);
    // Drops whatever the second call recorded, so the next check sees the restore alone.
    animations_->Take();

    RestoreFromTray(&dialog, FALSE);
    EXPECT_EQ(animations_->Take(), std::vector<std::string>{"900,738,970,768 -> 100,100,400,350"});
    // It is a top-level window again, no longer under the hidden owner.
    EXPECT_EQ(ParentOf(h), 0u);
    EXPECT_TRUE(::IsWindowVisible(h));
    EXPECT_EQ(::GetActiveWindow(), h);
    EXPECT_EQ(::GetForegroundWindow(), h);
}

TEST_F(Minimize, TheSystemSettingDecidesUnlessForced) {
    Owner dialog;
    SetAnimation(0);
    EXPECT_FALSE(IsMinimizeAnimationOn());
    MinimizeToTray(&dialog, FALSE);
    EXPECT_TRUE(animations_->Take().empty());
    EXPECT_FALSE(::IsWindowVisible(dialog.GetSafeHwnd())); // parked all the same
    EXPECT_EQ(ParentOf(dialog.GetSafeHwnd()), HiddenOwnerWindow().GetSafeHwnd());
    RestoreFromTray(&dialog, FALSE);
    EXPECT_TRUE(animations_->Take().empty());
    EXPECT_TRUE(::IsWindowVisible(dialog.GetSafeHwnd()));

    // The setting is still off here, so both animations, one for each direction, come from the
    // TRUE argument.
    MinimizeToTray(&dialog, TRUE);
    RestoreFromTray(&dialog, TRUE);
    EXPECT_EQ(animations_->Take().size(), 2u);
    SetAnimation(1);
    EXPECT_TRUE(IsMinimizeAnimationOn());
}

TEST_F(Minimize, RestoringAWindowThatWasNeverParked) {
    // An earlier test in the same process may have left this window; without it, the last check
    // shows that restoring does not create one.
    HiddenOwnerWindow().DestroyWindow();
    Owner dialog;
    ::ShowWindow(dialog.GetSafeHwnd(), SW_HIDE);
    ::SetActiveWindow(0);
    RestoreFromTray(&dialog, FALSE);
    // No taskbar exists here, so the flight starts at the work area's corner.
    EXPECT_EQ(animations_->Take(), std::vector<std::string>{"874,708,1024,738 -> 100,100,400,350"});
    EXPECT_TRUE(::IsWindowVisible(dialog.GetSafeHwnd()));
    EXPECT_EQ(::GetActiveWindow(), dialog.GetSafeHwnd());
    EXPECT_EQ(::GetForegroundWindow(), dialog.GetSafeHwnd());
    EXPECT_FALSE(::IsWindow(HiddenOwnerWindow().GetSafeHwnd()));
}

} // namespace
