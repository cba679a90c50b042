// The desktop's own notification area: a private bus, our watcher and host, the shell's icons mirrored there
// and the person's actions coming back as the window messages of the icon.
#include "platform/kernel/resources.h"
#include "platform/notifier/icon_pixmaps.h"
#include "platform/notifier/status_notifier.h"
#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"
#include "tests/support/notify_icon.h"
#include "tests/support/sni_peer.h"
#include "tests/support/ui_window.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

using namespace platform;
using namespace platform::notifier;
using test_support::BusDaemon;
using test_support::Eventually;
using test_support::FindLabel;
using test_support::Host;
using test_support::MenuNode;
using test_support::Watcher;

namespace {

constexpr UINT kCallback = WM_APP + 10;
constexpr UINT kIconId = 129;
constexpr UINT kOpen = 32796, kExit = 32786, kRun = 32797, kLog = 32800;

// The bytes of an icon file: each image a BITMAPINFOHEADER, palette, colour rows and mask rows, bottom up.
struct IconImage {
    int width, height, bits;
    std::vector<std::uint8_t> palette; // 4 bytes a colour
    std::vector<std::uint8_t> rows;    // colour rows, bottom up, padded to 4 bytes
    std::vector<std::uint8_t> mask;    // mask rows, bottom up, padded to 4 bytes
};

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::vector<std::uint8_t> Dib(const IconImage& image) {
    std::vector<std::uint8_t> dib;
    Put32(dib, 40);
    Put32(dib, static_cast<std::uint32_t>(image.width));
    Put32(dib, static_cast<std::uint32_t>(image.height * 2));
    Put16(dib, 1);
    Put16(dib, static_cast<std::uint16_t>(image.bits));
    for (int i = 0; i < 6; ++i)
        Put32(dib, 0);
    dib.insert(dib.end(), image.palette.begin(), image.palette.end());
    dib.insert(dib.end(), image.rows.begin(), image.rows.end());
    dib.insert(dib.end(), image.mask.begin(), image.mask.end());
    return dib;
}

std::vector<std::uint8_t> IconFile(const std::vector<std::vector<std::uint8_t>>& images,
                                   const std::vector<std::pair<int, int>>& sizes) {
    std::vector<std::uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<std::uint8_t>(sizes[i].first));
        file.push_back(static_cast<std::uint8_t>(sizes[i].second));
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());
    return file;
}

// 2x2, 32 bits: bottom row blue (opaque) and half-transparent red; top row green and clear.
IconImage Argb2x2() {
    return {
        2, 2, 32, {}, {255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 255, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
}

// A window on a thread of its own that does with its icon's callbacks what the program does: a right-button
// release opens the popup menu; it records the callbacks and the commands that reach it.
class TrayOwner {
public:
    HWND hwnd() const { return window_.hwnd(); }
    std::atomic<bool> showMenu{true};

    std::vector<UINT> Callbacks() {
        std::vector<UINT> out;
        for (auto& r : window_.Of(kCallback))
            if (r.wParam == kIconId)
                out.push_back(LOWORD(static_cast<std::uintptr_t>(r.lParam)));
        return out;
    }
    std::vector<UINT> Commands() {
        std::vector<UINT> out;
        for (auto& r : window_.Of(WM_COMMAND))
            out.push_back(LOWORD(r.wParam));
        return out;
    }

private:
    bool Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
        if (message != kCallback || wParam != kIconId)
            return false;
        if (LOWORD(static_cast<std::uintptr_t>(lParam)) == WM_RBUTTONUP && showMenu) {
            HMENU menu = CreatePopupMenu();
            AppendMenuA(menu, MF_STRING, kOpen, "&Open");
            AppendMenuA(menu, MF_STRING, kExit, "&Exit");
            AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuA(menu, MF_STRING, kRun, "&Run Ravelink");
            AppendMenuA(menu, MF_STRING | MF_GRAYED, kLog, "&Log && trace_1\tCtrl+L");
            SetMenuDefaultItem(menu, 0, TRUE);
            POINT at{};
            GetCursorPos(&at);
            SetForegroundWindow(hwnd);
            TrackPopupMenu(menu, 0, at.x, at.y, 0, hwnd, nullptr);
            PostMessageA(hwnd, WM_NULL, 0, 0);
            DestroyMenu(menu);
        }
        *result = 1;
        return true;
    }

    // Hidden, as the program's window is while it lives in the notification area.
    test_support::UiWindow window_{
        "Owner", WS_EX_APPWINDOW,
        [this](HWND h, UINT m, WPARAM w, LPARAM l, LRESULT* r) { return Handle(h, m, w, l, r); },
        WS_POPUP | WS_CAPTION};
};

// The record the program fills in for its icon.
NOTIFYICONDATA Record(HWND hwnd, UINT flags, HICON icon, const char* tip) {
    return test_support::IconRecord(hwnd, kIconId, flags, kCallback, icon, tip);
}

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bus_.ok())
            GTEST_SKIP() << "no private bus: " << bus_.why();
        shell::ResetShellForTesting();
        static const auto file = IconFile({Dib(Argb2x2())}, {{2, 2}});
        static const auto other = IconFile({Dib(Argb2x2()), Dib(Argb2x2())}, {{2, 2}, {2, 2}});
        static const Resource table[] = {{ResourceType::IconGroup, 900, file.data(), file.size()},
                                         {ResourceType::IconGroup, 901, other.data(), other.size()}};
        RegisterResources(table);
        icon_ = LoadIconA(0, MAKEINTRESOURCE(900));
        page_ = std::make_shared<HeadlessScreen>();
        page_->SetQuiet(true);
        SetScreen(page_);
    }
    void TearDown() override {
        notifier_.reset();
        shell::ResetShellForTesting();
        SetScreen(nullptr);
    }

    void StartNotifier(int menuWait = 3000) {
        NotifierOptions options;
        options.busAddress = bus_.address();
        options.menuWaitMilliseconds = menuWait;
        options.reveal = [this] { ++reveals_; };
        std::string why;
        notifier_ = StatusNotifier::Start(options, &why);
        ASSERT_TRUE(notifier_) << why;
    }
    void AddIcon(const char* tip = "Ravelink Acceleration Patch") {
        auto nid = Record(owner_.hwnd(), NIF_MESSAGE | NIF_ICON | NIF_TIP, icon_, tip);
        ASSERT_TRUE(Shell_NotifyIcon(NIM_ADD, &nid));
    }
    // The one item our watcher has, once it has one.
    std::string OnlyItem(Watcher& watcher) {
        EXPECT_TRUE(Eventually([&] { return watcher.Items().size() == 1; }));
        auto items = watcher.Items();
        return items.empty() ? "" : items[0];
    }

    BusDaemon bus_;
    TrayOwner owner_;
    HICON icon_ = 0;
    std::shared_ptr<HeadlessScreen> page_;
    std::unique_ptr<StatusNotifier> notifier_;
    std::atomic<int> reveals_{0};
};

TEST_F(NotifierTest, IconRegistersWithTipAndPixmapFollowsChangesAndLeaves) {
    Watcher watcher(bus_.address());
    AddIcon();
    StartNotifier();
    Host host(bus_.address());
    std::string item = OnlyItem(watcher);
    EXPECT_EQ(item.rfind("org.kde.StatusNotifierItem-", 0), 0u) << item;
    EXPECT_EQ(host.ToolTipTitle(item), "Ravelink Acceleration Patch");
    EXPECT_EQ(host.String(item, "Title"), "Ravelink Acceleration Patch");
    EXPECT_EQ(host.String(item, "Status"), "Active");
    EXPECT_EQ(host.String(item, "IconName"), ""); // the pixmap is the picture
    auto pixmaps = host.IconPixmaps(item);
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 2);
    EXPECT_EQ(pixmaps[0].height, 2);
    // Top row first, ARGB in network order: green, clear; then blue, half-transparent red.
    EXPECT_EQ(pixmaps[0].argb,
              (std::vector<std::uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 255, 128, 255, 0, 0}));

    // A tip in the code page of the program arrives as UTF-8.
    auto tip = Record(owner_.hwnd(), NIF_TIP, 0, "Caf\xe9 paused");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &tip));
    EXPECT_TRUE(Eventually([&] { return watcher.Signals("NewToolTip") >= 1; }));
    EXPECT_EQ(host.ToolTipTitle(item), "Caf\xc3\xa9 paused");

    auto changed = Record(owner_.hwnd(), NIF_ICON, LoadIconA(0, MAKEINTRESOURCE(901)), "");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &changed));
    EXPECT_TRUE(Eventually([&] { return watcher.Signals("NewIcon") >= 1; }));
    // A system icon has no pictures of ours: the host gets a themed icon's name instead.
    auto system = Record(owner_.hwnd(), NIF_ICON, LoadIconA(0, MAKEINTRESOURCE(32512)), "");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &system));
    EXPECT_TRUE(Eventually([&] { return watcher.Signals("NewIcon") >= 2; }));
    EXPECT_TRUE(host.IconPixmaps(item).empty());
    EXPECT_EQ(host.String(item, "IconName"), "application-x-executable");

    auto gone = Record(owner_.hwnd(), 0, 0, "");
    ASSERT_TRUE(Shell_NotifyIcon(NIM_DELETE, &gone));
    EXPECT_TRUE(Eventually([&] { return watcher.Items().empty(); }));
    EXPECT_EQ(host.String(item, "Title"), "<error>"); // its name has left the bus
}

TEST_F(NotifierTest, ActivateIsADoubleClickAndAsksForTheWindow) {
    Watcher watcher(bus_.address());
    StartNotifier();
    AddIcon();
    Host host(bus_.address());
    std::string item = OnlyItem(watcher);
    ASSERT_TRUE(host.Activate(item));
    EXPECT_TRUE(Eventually([&] { return owner_.Callbacks().size() == 4; }));
    EXPECT_EQ(owner_.Callbacks(),
              (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    EXPECT_EQ(reveals_, 1);
    // Hosts that cannot show a menu themselves are told to use the one offered.
    EXPECT_EQ(host.ContextMenu(item), "org.freedesktop.DBus.Error.NotSupported");
}

TEST_F(NotifierTest, MenuIsTheOneTheProgramOpensAndItsChoiceComesBackAsTheCommand) {
    Watcher watcher(bus_.address());
    StartNotifier();
    AddIcon();
    Host host(bus_.address());
    std::string item = OnlyItem(watcher);
    MenuNode root;
    std::uint32_t revision = 0;
    ASSERT_TRUE(host.GetLayout(item, &root, &revision));
    ASSERT_EQ(root.children.size(), 5u);
    struct Want {
        const char* property;
        const char* value;
    };
    const std::vector<std::vector<Want>> want = {
        {{"label", "_Open"}, {"x-default", "1"}},
        {{"label", "_Exit"}},
        {{"type", "separator"}},
        {{"label", "_Run Ravelink"}},
        {{"label", "_Log & trace__1"}, {"enabled", "0"}},
    };
    for (std::size_t i = 0; i < want.size(); ++i)
        for (const auto& w : want[i])
            EXPECT_EQ(root.children[i].properties[w.property], w.value) << "item " << i << " " << w.property;
    EXPECT_EQ(root.children[1].properties.count("x-default"), 0u);
    // Looking at the menu was a right click whose menu closed at once: no command, and the page saw none.
    EXPECT_EQ(owner_.Callbacks(), std::vector<UINT>{WM_RBUTTONUP});
    EXPECT_TRUE(owner_.Commands().empty());

    bool needUpdate = true;
    ASSERT_TRUE(host.AboutToShow(item, 0, &needUpdate));
    EXPECT_FALSE(needUpdate); // the same menu again
    std::uint32_t again = 0;
    ASSERT_TRUE(host.GetLayout(item, &root, &again));
    EXPECT_EQ(again, revision);

    ASSERT_TRUE(host.Click(item, FindLabel(root, "_Run Ravelink")->id));
    EXPECT_TRUE(Eventually([&] { return owner_.Commands().size() == 1; }));
    EXPECT_EQ(reveals_, 0);
    ASSERT_TRUE(
        host.Click(item, FindLabel(root, "_Open")->id)); // the default item: the person wants the window
    EXPECT_TRUE(Eventually([&] { return owner_.Commands().size() == 2; }));
    EXPECT_TRUE(Eventually([&] { return reveals_ == 1; }));
    ASSERT_TRUE(host.Click(item, FindLabel(root, "_Log & trace__1")->id)); // grayed: nothing
    ASSERT_TRUE(host.Click(item, FindLabel(root, "_Exit")->id));
    EXPECT_TRUE(Eventually([&] { return owner_.Commands().size() == 3; }));
    EXPECT_EQ(owner_.Commands(), (std::vector<UINT>{kRun, kOpen, kExit}));
    EXPECT_TRUE(page_->PopupMenus().empty());

    // The menu changed while the desktop held the old one: the old choice is not made.
    owner_.showMenu = false;
    ASSERT_TRUE(host.Click(item, FindLabel(root, "_Exit")->id));
    EXPECT_TRUE(Eventually([&] { return owner_.Callbacks().size() >= 6; }));
    owner_.showMenu = true;
    ASSERT_TRUE(
        host.Click(item, FindLabel(root, "_Run Ravelink")->id)); // served after the one before gave up
    EXPECT_TRUE(Eventually([&] { return owner_.Commands().size() == 4; }));
    EXPECT_EQ(owner_.Commands().back(), kRun);
}

TEST_F(NotifierTest, MenuThatNeverOpensGivesAnEmptyLayoutAndTheRightClickOfThePageStillWorks) {
    Watcher watcher(bus_.address());
    StartNotifier(200);
    owner_.showMenu = false;
    AddIcon();
    Host host(bus_.address());
    std::string item = OnlyItem(watcher);
    MenuNode root;
    ASSERT_TRUE(host.GetLayout(item, &root));
    EXPECT_TRUE(root.children.empty());

    // A right click in the page is not ours: its menu goes to the page.
    owner_.showMenu = true;
    page_->ScriptMenuChoices({kExit});
    EXPECT_TRUE(shell::TrayIconMouse(owner_.hwnd(), kIconId, WM_RBUTTONUP, POINT{5, 5}));
    EXPECT_TRUE(Eventually([&] { return owner_.Commands().size() == 1; }));
    EXPECT_EQ(page_->PopupMenus().size(), 1u);
}

TEST_F(NotifierTest, WatcherComingLaterOrAgainGetsTheIcons) {
    StartNotifier(); // no watcher yet: nothing is on the bus
    AddIcon();
    Host host(bus_.address());
    {
        Watcher probe(bus_.address()); // arrives now
        std::string first = OnlyItem(probe);
        EXPECT_EQ(host.ToolTipTitle(first), "Ravelink Acceleration Patch");
    }                                // the panel goes away...
    Watcher watcher(bus_.address()); // ...and comes back
    std::string item = OnlyItem(watcher);
    EXPECT_EQ(host.ToolTipTitle(item), "Ravelink Acceleration Patch");
    ASSERT_TRUE(host.Activate(item));
    EXPECT_TRUE(Eventually([&] { return owner_.Callbacks().size() == 4; }));
}

TEST_F(NotifierTest, StoppingTakesTheIconsAwayAndGivesTheScreenBack) {
    Watcher watcher(bus_.address());
    StartNotifier();
    EXPECT_NE(GetScreen(), page_); // our menus are caught in front of the page
    AddIcon();
    OnlyItem(watcher);
    notifier_->Stop();
    EXPECT_TRUE(Eventually([&] { return watcher.Items().empty(); }));
    EXPECT_EQ(GetScreen(), page_);
}

TEST(NotifierWithoutBus, StartFailsAndChangesNothing) {
    auto page = std::make_shared<HeadlessScreen>();
    SetScreen(page);
    NotifierOptions options;
    options.busAddress = "unix:path=/nonexistent/bus";
    std::string why;
    EXPECT_FALSE(StatusNotifier::Start(options, &why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(GetScreen(), page);
    SetScreen(nullptr);
}

// ---- icon files ----

std::vector<std::uint8_t> Bytes(const std::vector<std::uint8_t>& v, std::size_t cut) {
    return std::vector<std::uint8_t>(v.begin(), v.begin() + static_cast<long>(std::min(cut, v.size())));
}

TEST(IconPixmaps, DecodesTheDepthsAndSkipsWhatItCannotRead) {
    // 8 bits with a two-colour palette: red and blue, the mask clearing the top left pixel.
    IconImage paletted{
        2, 2, 8, {0, 0, 255, 0, 255, 0, 0, 0}, {1, 0, 0, 0, 0, 1, 0, 0}, {0, 0, 0, 0, 0x80, 0, 0, 0}};
    paletted.palette.resize(256 * 4); // the full palette of 8 bits
    // 1 bit: white on black, no alpha: the mask decides.
    IconImage mono{2, 1, 1, {0, 0, 0, 0, 255, 255, 255, 0}, {0x40, 0, 0, 0}, {0x00, 0, 0, 0}};
    // 32 bits whose alpha is all zero: an old icon, its mask says what shows.
    IconImage flat{1, 1, 32, {}, {10, 20, 30, 0}, {0, 0, 0, 0}};
    auto png = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    IconImage huge{512, 512, 32, {}, {}, {}};

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        std::vector<std::pair<int, int>> sizes;
        std::vector<std::uint8_t> firstPixels; // of the first image, empty when none is expected
    } cases[] = {
        {"32 bits", IconFile({Dib(Argb2x2())}, {{2, 2}}), {{2, 2}}, {255, 0, 255, 0}},
        {"8 bits with mask", IconFile({Dib(paletted)}, {{2, 2}}), {{2, 2}}, {0, 255, 0, 0, 255, 0, 0, 255}},
        {"1 bit", IconFile({Dib(mono)}, {{2, 1}}), {{2, 1}}, {255, 0, 0, 0, 255, 255, 255, 255}},
        {"32 bits without alpha", IconFile({Dib(flat)}, {{1, 1}}), {{1, 1}}, {255, 30, 20, 10}},
        {"the deeper of one size",
         IconFile({Dib(paletted), Dib(Argb2x2())}, {{2, 2}, {2, 2}}),
         {{2, 2}},
         {255, 0, 255, 0}},
        {"PNG left out", IconFile({png, Dib(mono)}, {{16, 16}, {2, 1}}), {{2, 1}}, {255, 0, 0, 0}},
        {"too large", IconFile({Dib(huge)}, {{0, 0}}), {}, {}},
        {"cut in its rows", Bytes(IconFile({Dib(Argb2x2())}, {{2, 2}}), 6 + 16 + 40 + 8), {}, {}},
        {"cut in its directory", Bytes(IconFile({Dib(Argb2x2())}, {{2, 2}}), 12), {}, {}},
        {"not an icon", {1, 2, 3}, {}, {}},
    };
    for (const auto& c : cases) {
        auto pixmaps = DecodeIconFile(c.file);
        ASSERT_EQ(pixmaps.size(), c.sizes.size()) << c.name;
        for (std::size_t i = 0; i < pixmaps.size(); ++i) {
            EXPECT_EQ(pixmaps[i].width, c.sizes[i].first) << c.name;
            EXPECT_EQ(pixmaps[i].argb.size(),
                      static_cast<std::size_t>(c.sizes[i].first * c.sizes[i].second * 4));
        }
        if (!c.firstPixels.empty()) {
            EXPECT_EQ(Bytes(pixmaps[0].argb, c.firstPixels.size()), c.firstPixels) << c.name;
        }
    }
    // Every cut of a good file reads nothing past its end.
    auto good = IconFile({Dib(paletted), Dib(Argb2x2())}, {{2, 2}, {2, 2}});
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        auto part = Bytes(good, cut);
        auto shrunk =
            std::vector<std::uint8_t>(part.begin(), part.end()); // its own allocation: ASan sees past it
        DecodeIconFile(shrunk);
    }
}

} // namespace
