/*
 * Tests the tray icon object against a simulated shell, by comparing the requests the shell
 * receives, written as text, with the expected list. The usual path is to create an owner and a
 * tray, drop or skip the request Create makes, run an operation, and then compare the requests,
 * the state flags or the shell's own list of icons. The shell can be told to refuse requests or to
 * restart its taskbar, which covers the recovery paths. Later tests cover tip texts in several
 * code pages, icon lifetime, the popup menu and the order in which window and icon go away.
 */
#include "platform/user/window_manager.h"
#include "tests/tray/tray_fixture.h"

#include <functional>

namespace {

using namespace test_support;
using platform::shell::RecordRequests;
using platform::shell::SetRequestsFail;

// WM_APP is 0x8000, so this appears as msg=0x800A in the expected requests.
constexpr UINT kCallback = WM_APP + 10;
// Also picks the popup menu: the right button opens one for this id, and none for an icon numbered
// 4242.
constexpr UINT kIconId = 129;
constexpr const char* kTip = "Ravelink Acceleration Patch";

// The width of the text varies with the handle, and its upper-case digits must match those in the
// recorded requests. The buffer has room for "0x", eight digits and the final zero.
std::string Hex(HICON h) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%X", h);
    return buf;
}

class SystemTray : public TrayTest {
protected:
    void SetUp() override {
        TrayTest::SetUp();
        icon_ = ::LoadIconA(0, MAKEINTRESOURCE(128));
    }
    HICON icon_ = 0;
    // Flags 7 is NIF_MESSAGE (1), NIF_ICON (2) and NIF_TIP (4) together: an add carries the whole
    // record. An icon of 0 stands for the fixture's icon_; ok says whether the shell accepted the
    // request.
    std::string Add(const char* tip = kTip, bool ok = true, HICON icon = 0) {
        return "ADD flags=7 msg=0x800A icon=" + Hex(icon ? icon : icon_) + " tip=" + tip +
               " wnd=owner id=129" + (ok ? " ok" : " failed");
    }
    // The full modify that follows a refused add, for an icon the shell may still have.
    std::string Modify7(bool ok) {
        return "MODIFY flags=7 msg=0x800A icon=" + Hex(icon_) + " tip=" + kTip + " wnd=owner id=129" +
               (ok ? " ok" : " failed");
    }
    // A delete names the icon by window and id alone, so it has no message, icon or tip part.
    static std::string Delete(bool ok = true) {
        return std::string("DELETE flags=0 wnd=owner id=129") + (ok ? " ok" : " failed");
    }
};

// Every presence operation from a known state: the requests the shell gets and the flags after them.
TEST_F(SystemTray, PresenceStateTable) {
    using Step = std::function<void(CSystemTray&)>;
    // The broadcast reaches the tray's window through the message queue, so nothing happens until
    // Pump runs.
    auto restartTaskbar = [](CSystemTray&) {
        platform::shell::RestartTaskbar(); // drops every icon and broadcasts "TaskbarCreated"
        Pump();
    };
    // Sent straight to the window, so the reaction is complete on return and needs no Pump.
    auto workAreaChange = [](CSystemTray& t) {
        ::SendMessageA(t.GetSafeHwnd(), WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    };
    // Wraps a step so that the shell refuses requests during that step alone. The step is captured
    // by copy, because the returned function outlives this parameter.
    auto failing = [](Step step) {
        return [step](CSystemTray& t) {
            SetRequestsFail(true);
            step(t);
            SetRequestsFail(false);
        };
    };
    struct Case {
        const char* name;
        BOOL hidden;      // Create's argument
        bool createFails; // the shell refuses Create's add
        Step step;
        // An empty list is a check too: the operation must not bother the shell.
        std::vector<std::string> requests; // after Create
        const char* flags;
    };
    const std::string add = Add(), del = Delete();
    Case cases[] = {
        {"created shown", FALSE, false, [](CSystemTray&) {}, {}, "---"},
        {"created hidden", TRUE, false, [](CSystemTray&) {}, {}, "HR-"},
        {"first add failed", FALSE, true, [](CSystemTray&) {}, {}, "HRP"},
        {"remove", FALSE, false, [](CSystemTray& t) { EXPECT_TRUE(t.RemoveTrayIcon()); }, {del}, "HR-"},
        {"remove twice",
         FALSE,
         false,
         [](CSystemTray& t) {
             // The first call sends the delete; the second finds nothing to remove, sends nothing
             // and still succeeds.
             t.RemoveTrayIcon();
             EXPECT_TRUE(t.RemoveTrayIcon());
         },
         {del},
         "HR-"},
        {"failed delete",
         FALSE,
         false,
         failing([](CSystemTray& t) { EXPECT_FALSE(t.RemoveTrayIcon()); }),
         {Delete(false)},
         "---"},
        {"hide", FALSE, false, [](CSystemTray& t) { EXPECT_TRUE(t.HideTrayIcon()); }, {del}, "HR-"},
        {"hide while hidden", TRUE, false, [](CSystemTray& t) { EXPECT_TRUE(t.HideTrayIcon()); }, {}, "HR-"},
        {"show after hide",
         FALSE,
         false,
         [](CSystemTray& t) {
             // Hiding deletes the icon from the shell, so showing it has to send a full add, not a
             // modify.
             t.HideTrayIcon();
             EXPECT_TRUE(t.ShowTrayIcon());
         },
         {del, add},
         "---"},
        {"show while shown", FALSE, false, [](CSystemTray& t) { EXPECT_TRUE(t.ShowTrayIcon()); }, {}, "---"},
        {"hidden create, then show",
         TRUE,
         false,
         [](CSystemTray& t) { EXPECT_TRUE(t.ShowTrayIcon()); },
         {add},
         "---"},
        {"add while shown deletes first",
         FALSE,
         false,
         [](CSystemTray& t) { EXPECT_TRUE(t.AddTrayIcon()); },
         {del, add},
         "---"},
        {"failed add keeps the flags",
         TRUE,
         false,
         failing([](CSystemTray& t) { EXPECT_FALSE(t.AddTrayIcon()); }),
         {Add(kTip, false)},
         "HRP"},
        {"re-add", FALSE, false, [](CSystemTray& t) { EXPECT_TRUE(t.ReAddTrayIcon()); }, {del, add}, "---"},
        {"taskbar restart while shown", FALSE, false, restartTaskbar, {add}, "---"},
        {"taskbar restart, shell refusing",
         FALSE,
         false,
         failing(restartTaskbar),
         {Add(kTip, false), Modify7(false)},
         "H-P"},
        {"re-add failed, then show",
         FALSE,
         false,
         [&](CSystemTray& t) {
             // The restart dropped the icon, and both the add and the modify after it were
             // refused. Showing then deletes first; that delete fails because the shell has no
             // such icon, which does not stop the add.
             failing(restartTaskbar)(t);
             EXPECT_TRUE(t.ShowTrayIcon());
         },
         {Add(kTip, false), Modify7(false), Delete(false), add},
         "---"},
        {"first add failed, then restart", FALSE, true, restartTaskbar, {}, "HRP"},
        {"first add failed, restart, then show",
         FALSE,
         true,
         [&](CSystemTray& t) {
             // As the case before shows, a restart sends nothing after a failed first add. The one
             // add here comes from ShowTrayIcon, with no delete before it.
             restartTaskbar(t);
             EXPECT_TRUE(t.ShowTrayIcon());
         },
         {add},
         "---"},
        {"removed, then restart",
         FALSE,
         false,
         [&](CSystemTray& t) {
             // The restart must not bring back an icon that was removed on purpose, so the delete
             // stays the one request, though the flags change from HR- to HRP.
             t.RemoveTrayIcon();
             restartTaskbar(t);
         },
         {del},
         "HRP"},
        // The shell still has the icon: the add fails and the modify finds it there.
        {"work area changes while shown",
         FALSE,
         false,
         workAreaChange,
         {Add(kTip, false), Modify7(true)},
         "---"},
        {"work area changes while hidden", TRUE, false, workAreaChange, {}, "HR-"},
        {"another setting changes",
         FALSE,
         false,
         [](CSystemTray& t) { ::SendMessageA(t.GetSafeHwnd(), WM_SETTINGCHANGE, SPI_SETANIMATION, 0); },
         {},
         "---"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears icons left in the shell, so that each case starts from the same state.
        platform::shell::ResetShellForTesting();
        Owner owner;
        {
            // Declared after the owner and in an inner block: it is destroyed while the owner's
            // window still exists, and before the check that no icon is left.
            CSystemTray tray;
            SetRequestsFail(c.createFails);
            BOOL created = tray.Create(&owner, kCallback, kTip, icon_, kIconId, c.hidden);
            // Refusal ends here, so a case with a failed first add runs its step against a willing
            // shell unless the step itself is wrapped in failing.
            SetRequestsFail(false);
            EXPECT_EQ(created, !c.createFails);
            // Starts a new list, which keeps Create's add out of the comparison. The delete at
            // destruction comes after the comparison and is not in it either.
            RecordRequests(true);
            c.step(tray);
            EXPECT_EQ(Requests(owner), c.requests);
            EXPECT_EQ(Flags(tray), c.flags);
        }
        // Gone with its object, whatever the state.
        EXPECT_TRUE(platform::shell::TrayIcons().empty());
    }
}

TEST_F(SystemTray, RestartReAddsWithTheRecordAsItIsNow) {
    Owner owner, other;
    CSystemTray tray(&owner, kCallback, kTip, icon_, kIconId);
    // Reading the requests also empties the list, so later checks see just what came after.
    Requests(owner); // Create's add
    HICON second = ::LoadIconA(0, MAKEINTRESOURCE(32512));
    // Each setter sends a modify with its own flag and its own part: 4 for the tip, 2 for the
    // icon, 1 for the message.
    EXPECT_TRUE(tray.SetTipText("Accelerating"));
    EXPECT_TRUE(tray.SetTrayIcon(second));
    EXPECT_TRUE(tray.SetCallbackMessage(kCallback)); // NIF_MESSAGE alone
    EXPECT_EQ(Requests(owner), (std::vector<std::string>{
                                   "MODIFY flags=4 tip=Accelerating wnd=owner id=129 ok",
                                   "MODIFY flags=2 icon=" + Hex(second) + " wnd=owner id=129 ok",
                                   "MODIFY flags=1 msg=0x800A wnd=owner id=129 ok",
                               }));
    platform::shell::RestartTaskbar();
    Pump();
    // The add after the restart carries the new tip and icon, not those given to the constructor,
    // so the setters must also update the stored record.
    EXPECT_EQ(Requests(owner), std::vector<std::string>{Add("Accelerating", true, second)});
    auto icons = platform::shell::TrayIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].hwnd, owner.GetSafeHwnd());
    EXPECT_EQ(icons[0].tip, "Accelerating");
    EXPECT_EQ(icons[0].icon, second);
    EXPECT_EQ(icons[0].callbackMessage, kCallback);

    // No window at all and a CWnd without a window are both refused before anything changes: the
    // record keeps the owner and the shell gets no request.
    EXPECT_FALSE(tray.SetNotifyWindow(nullptr));
    CWnd notAWindow;
    EXPECT_FALSE(tray.SetNotifyWindow(&notAWindow));
    EXPECT_EQ(tray.IconRecord().hWnd, owner.GetSafeHwnd());
    EXPECT_TRUE(Requests(owner).empty());
}

TEST_F(SystemTray, ChangesWhileHiddenWaitForTheNextAdd) {
    Owner owner;
    // The last argument creates the icon hidden, so there is no add to drop before the checks.
    CSystemTray tray(&owner, kCallback, kTip, icon_, kIconId, TRUE);
    EXPECT_TRUE(tray.SetTipText("Later"));
    // The setters succeed without a request; the new message, 0x8000 + 11 = 0x800B, first appears
    // in the add that ShowTrayIcon sends.
    EXPECT_TRUE(tray.SetCallbackMessage(WM_APP + 11));
    EXPECT_TRUE(Requests(owner).empty());
    EXPECT_EQ(tray.GetTipText(), "Later");
    EXPECT_TRUE(tray.ShowTrayIcon());
    EXPECT_EQ(Requests(owner), std::vector<std::string>{"ADD flags=7 msg=0x800B icon=" + Hex(icon_) +
                                                        " tip=Later wnd=owner id=129 ok"});
}

// With no parent, the object's own window becomes the one the record names. It has no size and is
// not visible, so it serves for messages alone.
TEST_F(SystemTray, WithoutAParentTheTrayWindowGetsTheCallbacks) {
    CSystemTray tray(nullptr, kCallback, kTip, icon_, kIconId);
    ASSERT_TRUE(::IsWindow(tray.GetSafeHwnd()));
    EXPECT_EQ(tray.IconRecord().hWnd, tray.GetSafeHwnd());
    EXPECT_FALSE(::IsWindowVisible(tray.GetSafeHwnd()));
    RECT r;
    ::GetWindowRect(tray.GetSafeHwnd(), &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);
    EXPECT_EQ(tray.GetNotifyWindow()->GetSafeHwnd(), tray.GetSafeHwnd());
    // A callback for another icon id is left alone; ours answers 1.
    EXPECT_EQ(::SendMessageA(tray.GetSafeHwnd(), kCallback, 7, WM_RBUTTONUP), 0);
}

TEST_F(SystemTray, OldSystemsGetNoIconAndNoWindow) {
    // Must come before Create, which refuses on such a system and makes no window.
    platform::SetVersionForTesting(0x03); // major version 3
    Owner owner;
    CSystemTray tray;
    EXPECT_FALSE(tray.Create(&owner, kCallback, kTip, icon_, kIconId, FALSE));
    EXPECT_EQ(tray.GetSafeHwnd(), 0u);
    EXPECT_FALSE(tray.SetTipText("x"));
    EXPECT_FALSE(tray.SetTrayIcon(icon_));
    EXPECT_FALSE(tray.SetCallbackMessage(1));
    EXPECT_FALSE(tray.SetNotifyWindow(&owner));
    // Removing and hiding succeed because there is nothing to take away, while everything that
    // would need an icon fails. Neither kind sends a request.
    EXPECT_TRUE(tray.RemoveTrayIcon());
    EXPECT_TRUE(tray.HideTrayIcon());
    EXPECT_FALSE(tray.AddTrayIcon());
    EXPECT_FALSE(tray.ShowTrayIcon());
    EXPECT_EQ(tray.GetTipText(), "");
    EXPECT_EQ(tray.GetTrayIcon(), 0u);
    EXPECT_TRUE(Requests(owner).empty());
}

TEST_F(SystemTray, TipsAreCutAt63BytesWithoutSplittingACharacter) {
    // A character is dropped whole when its second byte would be number 64: 62 bytes and a
    // two-byte character make 64, so 62 remain, while 61 and 2 make 63 and fit. In code page 1252
    // the byte 0x81 stands alone, so it stays as byte 63 and the "@" after it is cut.
    struct Case {
        UINT codePage;
        std::string text;
        std::string sent;
    } cases[] = {
        {1252, std::string(100, 'a'), std::string(63, 'a')},
        {1252, std::string(63, 'b'), std::string(63, 'b')},
        {1252, std::string(62, 'c') + "\x81\x40" + "d",
         std::string(62, 'c') + "\x81"},                                // no double bytes here
        {932, std::string(62, 'e') + "\x81\x40", std::string(62, 'e')}, // would straddle byte 63
        {932, std::string(61, 'f') + "\x82\xA0" + "g", std::string(61, 'f') + "\x82\xA0"},
        {932, std::string(10, 'h') + "\x81", std::string(10, 'h')}, // a lead byte without its second byte
        {936, std::string(62, 'i') + "\xB0\xA1", std::string(62, 'i')},
        {932, "", ""},
    };
    Owner owner;
    // One tray serves all the cases, so each tip overwrites the one before it, and a short text
    // follows a long one.
    CSystemTray tray(&owner, kCallback, kTip, icon_, kIconId);
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Set before the tip, since the cut depends on which bytes are lead bytes in the current
        // code page.
        platform::SetAnsiCodePageForTesting(c.codePage);
        RecordRequests(true);
        EXPECT_TRUE(tray.SetTipText(c.text.c_str()));
        auto sent = platform::shell::RecordedRequests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(std::string(sent[0].record.szTip), c.sent);
        // The rest of the field must be zero, so that nothing of an earlier, longer tip is sent
        // along.
        for (std::size_t i = c.sent.size(); i < sizeof(sent[0].record.szTip); ++i)
            ASSERT_EQ(sent[0].record.szTip[i], 0) << i;
        EXPECT_EQ(tray.GetTipText(), c.sent.c_str());
    }
    platform::SetAnsiCodePageForTesting(932);
    // The tip given at creation is cut by the same rule. The first tray's icon still exists, so
    // the new one, with id 5, is looked up at the end of the list.
    CSystemTray created(&owner, kCallback, (std::string(62, 'j') + "\x81\x40").c_str(), icon_, 5);
    EXPECT_EQ(platform::shell::TrayIcons().back().tip, std::string(62, 'j'));
}

TEST_F(SystemTray, AnIconLoadedFromTheResourcesStaysValidWhileTheRecordNamesIt) {
    Owner owner;
    CSystemTray tray(&owner, kCallback, kTip, icon_, kIconId);
    Requests(owner);                                  // Create's add
    EXPECT_FALSE(tray.SetTrayIconFromResource(999u)); // no such icon: nothing sent
    EXPECT_TRUE(Requests(owner).empty());
    ASSERT_TRUE(tray.SetTrayIconFromResource(128u));
    HICON loaded = tray.GetTrayIcon();
    EXPECT_NE(loaded, icon_); // an icon of its own, not the shared one
    EXPECT_TRUE(platform::GetIconInfo(loaded, nullptr));
    // Both the show and the restart send the stored handle again, so the object must keep the
    // loaded icon alive as long as its record names it.
    tray.HideTrayIcon();
    tray.ShowTrayIcon(); // the add after hiding carries it, still valid
    platform::shell::RestartTaskbar();
    Pump();
    EXPECT_EQ(platform::shell::TrayIcons().at(0).icon, loaded);
    EXPECT_TRUE(platform::GetIconInfo(loaded, nullptr));
    // The next icon change lets it go; the shared icon is never destroyed.
    EXPECT_TRUE(tray.SetTrayIcon(icon_));
    // Replacing the icon destroys the loaded one, which belonged to the tray; icon_ came from
    // LoadIconA and is shared, so it must survive.
    EXPECT_FALSE(platform::GetIconInfo(loaded, nullptr));
    EXPECT_TRUE(platform::GetIconInfo(icon_, nullptr));
}

TEST_F(SystemTray, RightButtonReleaseOpensSubmenuZeroAtTheCursor) {
    Owner owner;
    CSystemTray tray(&owner, kCallback, kTip, icon_, kIconId);
    EXPECT_EQ(tray.OnTrayNotify(kIconId, WM_RBUTTONUP), 0); // no target: no application window either
    tray.SetMenuTarget(&owner);
    ::SetCursorPos(900, 750);
    // Stands in for the user: the next popup menu returns command 32786, the second item, "&Exit".
    screen_->ScriptMenuChoices({32786});
    EXPECT_EQ(tray.OnTrayNotify(kIconId, WM_RBUTTONUP), 1);
    auto menus = screen_->PopupMenus();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0].owner, owner.GetSafeHwnd());
    EXPECT_EQ(menus[0].x, 900);
    EXPECT_EQ(menus[0].y, 750);
    std::vector<std::string> items;
    // Writes a separator as "-" and marks the default item with "*"; until a choice is stored,
    // that is the first item.
    for (auto& item : menus[0].items)
        items.push_back(item.separator ? "-" : item.text + (item.isDefault ? "*" : ""));
    EXPECT_EQ(items, (std::vector<std::string>{"&Open*", "&Exit", "-", "&Run Ravelink"}));
    // The menu's owner has to be in the foreground, or Windows would not close the menu on a click
    // elsewhere.
    EXPECT_EQ(::GetForegroundWindow(), owner.GetSafeHwnd());
    // The chosen command is not delivered until the message queue is run.
    Pump();
    EXPECT_EQ(owner.received, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, 32786}}));

    // Every other mouse message answers 1 and shows nothing; another icon's 0.
    for (UINT m : {WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_MOUSEMOVE})
        EXPECT_EQ(tray.OnTrayNotify(kIconId, m), 1);
    // Even the right button is ignored when the id belongs to another icon, and the count below
    // stays at one menu.
    EXPECT_EQ(tray.OnTrayNotify(kIconId + 1, WM_RBUTTONUP), 0);
    EXPECT_EQ(screen_->PopupMenus().size(), 1u);

    // The default item follows the stored choice.
    EXPECT_TRUE(tray.SetDefaultMenuItem(32786, FALSE));
    UINT item;
    BOOL byPos;
    tray.GetDefaultMenuItem(item, byPos);
    EXPECT_EQ(item, 32786u);
    EXPECT_FALSE(byPos);
    screen_->ScriptMenuChoices({0});
    tray.OnTrayNotify(kIconId, WM_RBUTTONUP);
    ASSERT_EQ(screen_->PopupMenus().size(), 2u);
    // The mark moves from the first item to the second, so one item at a time is the default.
    EXPECT_TRUE(screen_->PopupMenus()[1].items[1].isDefault);
    EXPECT_FALSE(screen_->PopupMenus()[1].items[0].isDefault);
}

TEST_F(SystemTray, AMissingMenuShowsNothing) {
    Owner owner;
    CSystemTray tray(&owner, kCallback, kTip, icon_, 4242); // no menu 4242
    tray.SetMenuTarget(&owner);
    EXPECT_EQ(tray.OnTrayNotify(4242, WM_RBUTTONUP), 0);
    EXPECT_TRUE(screen_->PopupMenus().empty());
    // Fails because the menu cannot be loaded, yet the values are stored, which is why the same
    // call then succeeds.
    EXPECT_FALSE(tray.SetDefaultMenuItem(1, TRUE));
    EXPECT_TRUE(tray.SetDefaultMenuItem(1, TRUE)); // the same values again: nothing to load
}

// The dialog's window goes first, then the object: the icon still goes, named by the window it was given.
TEST_F(SystemTray, IconGoesWhenItsWindowWentFirst) {
    // Declared outside the block so that it outlives the owner and its window.
    CSystemTray tray;
    {
        Owner owner;
        tray.Create(&owner, kCallback, kTip, icon_, kIconId, FALSE);
        owner.DestroyWindow();
    }
    // Destroying the window does not remove the icon from the shell; the tray must still delete
    // it, using the window handle kept in its record.
    ASSERT_EQ(platform::shell::TrayIcons().size(), 1u);
    EXPECT_TRUE(tray.RemoveTrayIcon());
    EXPECT_TRUE(platform::shell::TrayIcons().empty());
}

} // namespace
