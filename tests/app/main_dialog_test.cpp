/*
 * Drives the main dialog through window messages and through clicks and typed text on its page,
 * then checks the page, the restart timer, the window state and the run flag. Every test makes its
 * own DialogRun after the fixture has set up a temporary data directory. A sent message has been
 * handled when the call returns, while posted messages, painting and the end of the dialog have to
 * be waited for. The run flag is reached through a free function and not through the run, so it
 * can be read after the dialog has gone.
 */
#include "tests/app/dialog_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace test_support;

class MainDialog : public ::testing::Test {
protected:
    TempDataDir data_;
};

constexpr const char* kAutoResume = ids::page::kAutoResume;
constexpr const char* kRunClient = ids::page::kRunClient;
constexpr const char* kRunAtLogin = ids::page::kRunAtLogin;

TEST_F(MainDialog, FirstStartShowsTheDefaultsAndArmsTheRestartTimer) {
    DialogRun run;
    ASSERT_NE(run.hwnd(), 0u);
    EXPECT_EQ(run.Value(ids::page::kInterval), "5"); // the first refresh replaced the page's "er"
    EXPECT_FALSE(run.Checked(kAutoResume));
    EXPECT_FALSE(run.Checked(kRunClient));
    EXPECT_FALSE(run.Checked(kRunAtLogin));
    EXPECT_EQ(platform::GetTimerPeriod(run.hwnd(), ids::RESTART_TIMER), 5u * 60000u);
    EXPECT_TRUE(::IsWindowVisible(run.hwnd()));
    EXPECT_TRUE(::GetWindowLongA(run.hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(run.view().ContentType(), "text/html; charset=windows-1252");
    HICON big = static_cast<HICON>(::SendMessageA(run.hwnd(), WM_GETICON, ICON_BIG, 0));
    EXPECT_NE(big, 0u);
    // One icon handle serves both sizes and the drag icon.
    EXPECT_EQ(::SendMessageA(run.hwnd(), WM_GETICON, ICON_SMALL, 0), static_cast<LRESULT>(big));
    EXPECT_EQ(::SendMessageA(run.hwnd(), WM_QUERYDRAGICON, 0, 0), static_cast<LRESULT>(big));
    // Centred on the desktop window, the whole screen, not on the work area above the taskbar.
    RECT r;
    ::GetWindowRect(run.hwnd(), &r);
    // Comparing sums avoids halving: a centred window has left + right equal to the screen width.
    // An odd remainder costs 1: a width of 301 on a screen of 1024 gives 361 + 662 = 1023.
    EXPECT_LE(std::abs((r.left + r.right) - ::GetSystemMetrics(SM_CXSCREEN)), 1);
    EXPECT_LE(std::abs((r.top + r.bottom) - ::GetSystemMetrics(SM_CYSCREEN)), 1);
    EXPECT_EQ(AccelerationRunFlag().load(), 1);
}

TEST_F(MainDialog, EnterAndEscapeReachNeitherTheDialogNorThePage) {
    DialogRun run;
    ::PostMessageA(run.hwnd(), WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageA(run.hwnd(), WM_KEYDOWN, VK_ESCAPE, 0);
    ::PostMessageA(run.hwnd(), WM_KEYDOWN, 'A', 0);
    ::PostMessageA(run.hwnd(), WM_COMMAND, ids::ID_AUTORESUME, 0); // handled after the keys: a marker
    ASSERT_TRUE(Eventually([&] { return run.Checked(kAutoResume); }));
    EXPECT_TRUE(::IsWindow(run.hwnd()));
    // The letter is the control: it shows that posted keys do reach the page, so the absence of
    // the other two means they were held back.
    EXPECT_EQ(run.view().KeysReceived(), std::vector<WPARAM>{'A'});
}

TEST_F(MainDialog, OptionCommandsFlipTheOptionAndRefreshThePage) {
    DialogRun run;
    struct Case {
        UINT command;
        const char* box;
    } cases[] = {{ids::ID_AUTORESUME, kAutoResume},
                 {ids::ID_RUNCLIENT, kRunClient},
                 {ids::ID_RUNATLOGIN, kRunAtLogin}};
    // Each command is sent twice, on and then off, which relies on all three options being off at
    // the start and leaves them off for the next case.
    for (const auto& c : cases) {
        ::SendMessageA(run.hwnd(), WM_COMMAND, c.command, 0);
        EXPECT_TRUE(run.Checked(c.box)) << c.command;
        ::SendMessageA(run.hwnd(), WM_COMMAND, c.command, 0);
        EXPECT_FALSE(run.Checked(c.box)) << c.command;
    }
}

TEST_F(MainDialog, ClickingABoxFlipsTheCheckStateTheBrowserAlreadyShows) {
    DialogRun run;
    // The browser has already flipped the box when the dialog hears of the click. If the dialog
    // flipped the box as well, it would end up unchecked.
    ASSERT_TRUE(run.view().Click(kAutoResume));
    EXPECT_TRUE(run.Checked(kAutoResume));
    // The dialog's check state followed the click: the option command now turns it off again.
    ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_AUTORESUME, 0);
    EXPECT_FALSE(run.Checked(kAutoResume));
}

TEST_F(MainDialog, IntervalChangeReArmsTheRestartTimer) {
    DialogRun run;
    // Text that is not a number, zero and negative numbers give 5 minutes. The upper limit of
    // 35791 minutes is 2,147,460,000 ms, the last whole minute that fits a signed 32-bit count;
    // 35792 would be 2,147,520,000, above 2,147,483,647.
    struct Case {
        const char* typed;
        UINT minutes;
    } cases[] = {{"45", 45}, {"120", 120},     {"er", 5},       {"0", 5},
                 {"-3", 5},  {"35791", 35791}, {"99999", 35791}};
    for (const auto& c : cases) {
        ASSERT_TRUE(run.view().Change(ids::page::kInterval, c.typed));
        EXPECT_EQ(platform::GetTimerPeriod(run.hwnd(), ids::RESTART_TIMER), c.minutes * 60000u) << c.typed;
        EXPECT_EQ(run.Value(ids::page::kInterval), c.typed); // the text stays as typed
    }
}

TEST_F(MainDialog, ExitClearsTheRunFlagAndCloseLeavesIt) {
    {
        DialogRun run;
        // Set by hand so that the 1 read after the dialog has ended shows that Close did not touch
        // it.
        AccelerationRunFlag() = 1;
        ASSERT_TRUE(run.view().Click(ids::page::kClose));
        EXPECT_TRUE(run.WaitEnded());
        EXPECT_EQ(run.result(), 0);
        EXPECT_EQ(AccelerationRunFlag().load(), 1);
    }
    {
        DialogRun run;
        ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_EXIT, 0);
        EXPECT_TRUE(run.WaitEnded());
        EXPECT_EQ(AccelerationRunFlag().load(), 0);
        EXPECT_FALSE(::IsWindow(run.hwnd()));
    }
}

TEST_F(MainDialog, TrayDoubleClickRestoresTheMinimizedDialog) {
    DialogRun run;
    ASSERT_TRUE(run.view().Click(ids::page::kMinimizeToTray));
    EXPECT_FALSE(::IsWindowVisible(run.hwnd()));
    // Without the application object there is no menu target: the icon's answer is 0, the restore happens.
    ::SendMessageA(run.hwnd(), ids::WM_TRAY_NOTIFY, 129, WM_MOUSEMOVE);
    // Not every message from the icon restores the dialog: a mouse move must leave it hidden.
    EXPECT_FALSE(::IsWindowVisible(run.hwnd()));
    ::SendMessageA(run.hwnd(), ids::WM_TRAY_NOTIFY, 129, WM_LBUTTONDBLCLK);
    EXPECT_TRUE(::IsWindowVisible(run.hwnd()));
    // "&Open" restores as well.
    run.view().Click(ids::page::kMinimizeToTray);
    ::SendMessageA(run.hwnd(), WM_COMMAND, ids::ID_OPEN, 0);
    EXPECT_TRUE(::IsWindowVisible(run.hwnd()));
}

TEST_F(MainDialog, MinimizedItPaintsItsIconInTheMiddle) {
    DialogRun run;
    ::ShowWindow(run.hwnd(), SW_MINIMIZE);
    // Painting happens some time after the minimize call, so the test waits until an operation has
    // been recorded.
    ASSERT_TRUE(Eventually([&] { return !platform::LastPaint(run.hwnd()).empty(); }));
    auto ops = platform::LastPaint(run.hwnd());
    ASSERT_EQ(ops.size(), 1u);
    // Integer division gives 269 / 2 = 134 across and 219 / 2 = 109 down.
    EXPECT_EQ(ops[0].x, (300 - 32 + 1) / 2);
    EXPECT_EQ(ops[0].y, (250 - 32 + 1) / 2);
    EXPECT_EQ(ops[0].icon, static_cast<HICON>(::SendMessageA(run.hwnd(), WM_GETICON, ICON_BIG, 0)));
}

TEST_F(MainDialog, TheTrayMenuOffersOnlyItsOwnCommandsAndKeepsThemEnabled) {
    DialogRun run;
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(ids::IDR_TRAY_MENU));
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_NE(popup, nullptr);
    ASSERT_EQ(popup->GetMenuItemCount(), 4u);
    // 0xFFFFFFFF is what GetMenuState returns for a command that is not in the menu.
    for (UINT id : {ids::ID_AUTORESUME, ids::ID_RUNATLOGIN, ids::ID_RUNCLIENT})
        EXPECT_EQ(popup->GetMenuState(id, MF_BYCOMMAND), 0xFFFFFFFFu) << id;
    ::SendMessageA(run.hwnd(), WM_INITMENUPOPUP, static_cast<WPARAM>(popup->m_hMenu), 0);
    // Checked by position so that entries without a command of their own are covered too. A
    // missing entry would also fail, since its result has every bit set.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(popup->GetMenuState(static_cast<UINT>(i), MF_BYPOSITION) & (MF_GRAYED | MF_CHECKED), 0u)
            << i;
}

} // namespace
