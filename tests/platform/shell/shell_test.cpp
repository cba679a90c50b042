/*
 * Checks the notification icons and the taskbar through the Win32 calls a program would make, and
 * compares the outcome with what TrayIcons and GetTaskbarLayout report. The shell's state is
 * shared by the tests, so the fixture resets it on both sides of each one. A UiWindow serves as
 * the owner of icons and also records the messages that reach it. Icons do not depend on a running
 * taskbar: several tests add them without starting it, and only a restart drops them.
 */
#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"
#include "tests/support/notify_icon.h"
#include "tests/support/ui_window.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace platform::shell;
using test_support::UiWindow;

namespace {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { ResetShellForTesting(); }
    void TearDown() override {
        ResetShellForTesting();
        // The layout test changes the screen size and with it the work area, which the shell reset
        // is not relied on to undo. The 30 rows left below 770 match the bar height that test
        // expects.
        platform::SetScreenSize(1280, 800);
        platform::SetWorkArea(RECT{0, 0, 1280, 770});
    }
};

TEST_F(ShellTest, NotifyIconAddModifyDeleteFollowTheShellsRules) {
    UiWindow w;
    auto add =
        test_support::IconRecord(w.hwnd(), 7, NIF_MESSAGE | NIF_ICON | NIF_TIP, 0x800A, 0x40010, "first");
    // The zeros for callback and icon are not covered by the flags, so a modify with this record
    // must leave both stored values alone.
    auto tipOnly = test_support::IconRecord(w.hwnd(), 7, NIF_TIP, 0, 0, "second");
    auto other = test_support::IconRecord(w.hwnd(), 8, NIF_TIP, 0, 0, "x");
    // The steps run in order against the same list, so each result depends on those before it: the
    // first modify fails only because nothing has been added yet.
    struct Step {
        DWORD message;
        NOTIFYICONDATA* data;
        BOOL expected;
    } steps[] = {
        {NIM_MODIFY, &add, FALSE},    // nothing to modify yet
        {NIM_ADD, &add, TRUE},        //
        {NIM_ADD, &add, FALSE},       // the same window and id twice
        {NIM_MODIFY, &tipOnly, TRUE}, // only the tip changes
        {NIM_DELETE, &other, FALSE},  // another id
        {0x7, &add, FALSE},           // no such request
    };
    for (auto& s : steps)
        EXPECT_EQ(Shell_NotifyIcon(s.message, s.data), s.expected) << "request " << s.message;
    auto icons = TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, "second");
    EXPECT_EQ(icons[0].callbackMessage, 0x800Au); // kept: the modify did not carry it
    EXPECT_EQ(icons[0].icon, 0x40010u);
    // The record still carries the tip "first" while the stored one is "second"; an icon is found
    // by window and id alone.
    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &add));
    EXPECT_TRUE(TrayIcons().empty());
}

TEST_F(ShellTest, TipIsCutTo63BytesAndShortRecordsAreRefused) {
    UiWindow w;
    auto nid = test_support::IconRecord(w.hwnd(), 1, NIF_TIP);
    // With the array filled to its end, reading the tip as a C string would run past it, so the
    // length has to be limited by the reader.
    std::memset(nid.szTip, 'a', sizeof(nid.szTip)); // no terminating zero at all
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    EXPECT_EQ(TrayIcons().at(0).tip, std::string(63, 'a'));
    auto shortRecord = test_support::IconRecord(w.hwnd(), 2, NIF_TIP);
    // A size below the full record is refused, and so is a null pointer. The final count of one
    // shows that neither added anything.
    shortRecord.cbSize = 80;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &shortRecord));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, nullptr));
    EXPECT_EQ(TrayIcons().size(), 1u);
}

TEST_F(ShellTest, FailingBackendChangesNothing) {
    UiWindow w;
    auto nid = test_support::IconRecord(w.hwnd(), 1, NIF_TIP, 0, 0, "a");
    // The same record is accepted once requests work again. Had the failed add left an entry, the
    // second would be refused as a duplicate.
    SetRequestsFail(true);
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &nid));
    EXPECT_TRUE(TrayIcons().empty());
    SetRequestsFail(false);
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
}

TEST_F(ShellTest, IconsAddedBeforeTheTaskbarStartsAreKept) {
    UiWindow w;
    auto nid = test_support::IconRecord(w.hwnd(), 1, NIF_TIP, 0, 0, "early");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    // Has to follow the add: the point is that starting the bar takes over icons already in the
    // list.
    StartTaskbar();
    ASSERT_TRUE(TaskbarRunning());
    ASSERT_EQ(TrayIcons().size(), 1u);
    EXPECT_EQ(TrayIcons()[0].tip, "early");
}

TEST_F(ShellTest, RestartDropsIconsAndTellsTopLevelWindows) {
    UiWindow w;
    StartTaskbar();
    auto nid = test_support::IconRecord(w.hwnd(), 1, NIF_TIP, 0, 0, "a");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    // Programs add their icons again when they get "TaskbarCreated", so the restart must send it
    // after the old icons are lost.
    RestartTaskbar();
    EXPECT_TRUE(TrayIcons().empty());
    EXPECT_TRUE(TaskbarRunning());
    EXPECT_TRUE(w.WaitFor(RegisterWindowMessageA("TaskbarCreated")));
    EXPECT_NE(FindWindowA("Shell_TrayWnd", nullptr), 0u);
}

// EnumChildWindows passes its LPARAM through untouched, so p is the address of the caller's vector
// and must point to exactly this type. Returning TRUE keeps the enumeration going.
BOOL CollectChild(HWND h, LPARAM p) {
    char name[256];
    GetClassNameA(h, name, sizeof(name));
    reinterpret_cast<std::vector<std::pair<std::string, HWND>>*>(p)->push_back({name, h});
    return TRUE;
}

// RECT has no comparison operator of its own.
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(ShellTest, TaskbarWindowsSitWhereTheScreenPutsThem) {
    UiWindow w; // a top-level window that hears of the work area change
    StartTaskbar();
    // On a 768-row screen the bar takes the last 30 rows, 738 to 768, and the work area keeps the
    // 738 above it. The expected rectangles below follow from this.
    SetDesktopSize(1024, 768);
    HWND bar = FindWindowA("Shell_TrayWnd", nullptr);
    ASSERT_NE(bar, 0u);
    std::vector<std::pair<std::string, HWND>> children;
    EnumChildWindows(bar, &CollectChild, reinterpret_cast<LPARAM>(&children));
    ASSERT_EQ(children.size(), 2u);
    auto layout = GetTaskbarLayout();
    RECT r;
    GetWindowRect(bar, &r);
    EXPECT_TRUE(SameRect(r, RECT{0, 738, 1024, 768}));
    EXPECT_TRUE(SameRect(r, layout.bar));
    // Matched by class name, so the order in which the children are enumerated does not matter.
    for (auto& [name, h] : children) {
        GetWindowRect(h, &r);
        if (name == "TrayNotifyWnd")
            EXPECT_TRUE(SameRect(r, layout.notify));
        else if (name == "TrayClockWClass")
            EXPECT_TRUE(SameRect(r, layout.clock));
        else
            ADD_FAILURE() << name;
    }
    // The clock is at the right end of the notification area, inside it.
    EXPECT_EQ(layout.clock.right, layout.notify.right);
    EXPECT_GE(layout.clock.left, layout.notify.left);

    APPBARDATA abd{};
    abd.cbSize = sizeof(abd);
    ASSERT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &abd), 1u);
    EXPECT_EQ(abd.uEdge, ABE_BOTTOM);
    EXPECT_TRUE(SameRect(abd.rc, RECT{0, 738, 1024, 768}));
    // A record with the wrong size is answered with 0, though the same call succeeded just before.
    abd.cbSize = 40;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &abd), 0u);

    RECT work{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(SameRect(work, RECT{0, 0, 1024, 738}));
    // The change arrives as a message, hence the wait; wParam names the setting that changed.
    ASSERT_TRUE(w.WaitFor(WM_SETTINGCHANGE));
    EXPECT_EQ(w.Of(WM_SETTINGCHANGE)[0].wParam, SPI_SETWORKAREA);
    ANIMATIONINFO anim{sizeof(ANIMATIONINFO), 0};
    EXPECT_TRUE(SystemParametersInfoA(SPI_GETANIMATION, sizeof(anim), &anim, 0));
}

TEST_F(ShellTest, NotificationAreaGrowsWithItsIcons) {
    UiWindow w;
    StartTaskbar();
    // Measured before any icon exists. The layout is asked for anew each time, so the later call
    // includes the added icon.
    int before = GetTaskbarLayout().notify.right - GetTaskbarLayout().notify.left;
    auto nid = test_support::IconRecord(w.hwnd(), 1, NIF_TIP);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    int after = GetTaskbarLayout().notify.right - GetTaskbarLayout().notify.left;
    EXPECT_GT(after, before);
}

TEST_F(ShellTest, MouseOnAnIconPostsItsCallbackWithTheCursorThere) {
    UiWindow w;
    // The id 129 comes back as wParam and the mouse message as lParam, which is how the owner
    // tells its icons and events apart.
    auto nid = test_support::IconRecord(w.hwnd(), 129, NIF_MESSAGE | NIF_TIP, 0x800A);
    ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    for (UINT m : {WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDBLCLK})
        EXPECT_TRUE(TrayIconMouse(w.hwnd(), 129, m, POINT{900, 750}));
    EXPECT_FALSE(TrayIconMouse(w.hwnd(), 128, WM_RBUTTONUP, POINT{0, 0})); // no such icon
    EXPECT_FALSE(TrayIconMouse(w.hwnd(), 129, WM_KEYDOWN, POINT{0, 0}));   // not a mouse message
    // Waits for all four posts before reading them, since the order is compared as a whole.
    ASSERT_TRUE(w.WaitFor(0x800A, 4));
    auto got = w.Of(0x800A);
    std::vector<LPARAM> lParams;
    for (auto& r : got) {
        EXPECT_EQ(r.wParam, 129u);
        lParams.push_back(r.lParam);
    }
    EXPECT_EQ(lParams, (std::vector<LPARAM>{WM_MOUSEMOVE, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDBLCLK}));
    // The two refused calls came last and passed (0, 0), so finding (900, 750) also shows that a
    // refused call does not move the cursor.
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, 900);
    EXPECT_EQ(cursor.y, 750);
}

TEST_F(ShellTest, IconOfAWindowThatIsGoneGoesAtTheFirstMouseMove) {
    HWND gone;
    {
        // The inner scope ends the window while its handle value is kept, leaving an icon without
        // an owner.
        UiWindow w;
        gone = w.hwnd();
        auto nid = test_support::IconRecord(gone, 1, NIF_MESSAGE, 0x800A);
        ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    }
    // The icon outlives its window; it is dropped only when the mouse event finds the owner gone,
    // and that event reports FALSE.
    EXPECT_EQ(TrayIcons().size(), 1u);
    EXPECT_FALSE(TrayIconMouse(gone, 1, WM_MOUSEMOVE, POINT{1, 1}));
    EXPECT_TRUE(TrayIcons().empty());
}

} // namespace
