// The notifier's parts, private to this folder: the bus names, the menu's layout as dbusmenu shows it, what
// other threads hand to the notifier's thread, the screen that catches our menu, and the notifier itself,
// whose bus interfaces are in item_interface.cpp and menu_interface.cpp.
//
// Threads: everything here runs on the notifier's thread ("notifier") but Shared, whose lock guards what the
// program's threads hand over (a wake-up, changed icons, the caught menu), and CatchingScreen, which the
// program's threads call as their screen.
#pragma once

#include "platform/notifier/bus.h"
#include "platform/notifier/icon_pixmaps.h"
#include "platform/notifier/status_notifier.h"
#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform::notifier {

inline constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
inline constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kFallbackIconName = "application-x-executable";

using Clock = std::chrono::steady_clock;

// What the program's menu looked like the last time it opened; dbusmenu ids are positions in `entries` + 1.
struct MenuEntry {
    int parent = 0;
    UINT command = 0;
    std::string label; // UTF-8, '_' marks the mnemonic
    bool separator = false, enabled = true, checked = false, isDefault = false;
    std::vector<int> children;
    bool operator==(const MenuEntry&) const = default;
};

struct MenuLayout {
    std::vector<int> top;
    std::vector<MenuEntry> entries;
    bool operator==(const MenuLayout&) const = default;
    const MenuEntry* Find(int id) const {
        return id >= 1 && static_cast<std::size_t>(id) <= entries.size() ? &entries[id - 1] : nullptr;
    }
    const std::vector<int>* ChildrenOf(int id) const {
        if (id == 0)
            return &top;
        const MenuEntry* e = Find(id);
        return e ? &e->children : nullptr;
    }
};

// The program's menu as the desktop shows it (menu_layout.cpp).
std::string MenuLabel(const std::string& text);
void AddEntries(const std::vector<PopupMenuItem>& items, int parent, MenuLayout* layout);
// Whether the menu offers the command as an item one can choose.
bool Offers(const std::vector<PopupMenuItem>& items, UINT command);

// What other threads hand to the notifier's thread: a wake-up, changed icons, and the menus the program
// opens while the notifier waits for one.
struct Shared {
    std::mutex lock;
    int wakeFd = -1;
    bool iconsChanged = true;
    bool stopping = false;
    bool armed = false; // the next popup menu is the answer to our right click
    struct Caught {
        PopupMenuRequest request;
        std::function<void(UINT)> choose;
    };
    std::deque<Caught> caught;

    ~Shared() {
        if (wakeFd >= 0)
            close(wakeFd);
    }
    void Wake() {
        std::uint64_t one = 1;
        ssize_t n = write(wakeFd, &one, sizeof(one));
        (void)n; // a full counter wakes the thread just as well
    }
};

// The screen in front of the display's: hands the popup menu that answers our right click to the notifier,
// everything else to the screen it stands in front of.
class CatchingScreen : public Screen {
public:
    CatchingScreen(std::shared_ptr<Screen> inner, std::shared_ptr<Shared> shared)
        : inner_(std::move(inner)), shared_(std::move(shared)) {}
    void WindowsChanged() override { inner_->WindowsChanged(); }
    void AskMessageBox(const MessageBoxRequest& request, std::function<void(int)> answer) override {
        inner_->AskMessageBox(request, std::move(answer));
    }
    void ShowPopupMenu(const PopupMenuRequest& request, std::function<void(UINT)> choose) override {
        {
            std::lock_guard<std::mutex> hold(shared_->lock);
            if (shared_->armed && !shared_->stopping) {
                shared_->armed = false;
                shared_->caught.push_back({request, std::move(choose)});
                shared_->Wake();
                return;
            }
        }
        inner_->ShowPopupMenu(request, std::move(choose));
    }
    void AnimateRects(HWND hwnd, const RECT& from, const RECT& to) override {
        inner_->AnimateRects(hwnd, from, to);
    }
    const std::shared_ptr<Screen>& Inner() const { return inner_; }

private:
    std::shared_ptr<Screen> inner_;
    std::shared_ptr<Shared> shared_;
};

struct StatusNotifier::Impl {
    struct Item {
        Impl* owner = nullptr;
        HWND hwnd = 0;
        UINT id = 0;
        HICON icon = 0;
        std::string tip; // UTF-8
        std::vector<Pixmap> pixmaps;
        Bus bus;
        std::string service;
        MenuLayout menu;
        bool haveMenu = false;
        std::uint32_t revision = 1;
        std::vector<Message> waiting; // GetLayout and AboutToShow calls waiting for a look at the menu
    };

    // A right click on an icon, to look at its menu (command 0) or to choose a command in it.
    struct MenuOp {
        HWND hwnd;
        UINT id;
        UINT command;
        bool reveal;
    };

    NotifierOptions options;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::shared_ptr<CatchingScreen> screen;
    int observer = 0;
    Bus control;
    Slot watcherMatch;
    bool watcherPresent = false;
    std::list<std::unique_ptr<Item>> items;
    unsigned nextItem = 0;
    std::deque<MenuOp> ops;
    std::optional<MenuOp> current;
    Clock::time_point deadline;
    std::thread thread;

    Item* FindItem(HWND hwnd, UINT id) {
        for (auto& item : items)
            if (item->hwnd == hwnd && item->id == id)
                return item.get();
        return nullptr;
    }

    void Run();
    void Sync();
    void WatcherChanged(bool present);
    void AddItem(const shell::TrayIcon& icon);
    void Register(Item& item);
    void Emit(Item& item, const char* signal);
    void Queue(const MenuOp& op);
    void StartNextOp();
    void FinishOp(const PopupMenuRequest* request, std::function<void(UINT)> choose);
    void Reveal() {
        if (options.reveal)
            options.reveal();
    }
};

using Item = StatusNotifier::Impl::Item;

// The bus interfaces of an item: org.kde.StatusNotifierItem (item_interface.cpp) and com.canonical.dbusmenu
// (menu_interface.cpp); their userdata is the Item.
extern const sd_bus_vtable kItemVtable[];
extern const sd_bus_vtable kMenuVtable[];
// Answers a GetLayout call with the item's menu as it was last seen.
int ReplyLayout(sd_bus_message* call, const Item& item);

inline Item* AsItem(void* userdata) {
    return static_cast<Item*>(userdata);
}

inline POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

} // namespace platform::notifier
