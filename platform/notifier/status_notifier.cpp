// The notifier's thread: the icons' bus connections kept in step with the shell's icons, the queue of right
// clicks that open the program's menu one at a time, and the run loop that waits on every connection.
#include "platform/notifier/notifier_impl.h"

#include "platform/display/text.h"
#include "platform/kernel/thread_name.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::notifier {

using display::AnsiToUtf8;

namespace {

// NameOwnerChanged carries the name, its old owner and its new one. An empty new owner means the
// watcher has left the bus; otherwise one has arrived or taken over from another.
int OnWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kWatcher) != 0)
        return 0;
    static_cast<StatusNotifier::Impl*>(userdata)->WatcherChanged(after && *after);
    return 0;
}

} // namespace

// These signals carry no value: the host reads the property again through the getters in
// kItemVtable.
void StatusNotifier::Impl::Emit(Item& item, const char* signal) {
    sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, signal, "");
}

void StatusNotifier::Impl::Register(Item& item) {
    // No reply is needed: a watcher that refuses us shows nothing, which is what we could do about it.
    sd_bus_call_method_async(item.bus, nullptr, kWatcher, kWatcherPath, kWatcher,
                             "RegisterStatusNotifierItem", nullptr, nullptr, "s", item.service.c_str());
}

// Builds an item and puts it on the bus. If a step fails, the item is dropped before it reaches
// the list, and the next Sync tries again because FindItem still does not know the icon.
void StatusNotifier::Impl::AddItem(const shell::TrayIcon& icon) {
    auto item = std::make_unique<Item>();
    item->owner = this;
    item->hwnd = icon.hwnd;
    item->id = icon.id;
    item->icon = icon.icon;
    item->tip = AnsiToUtf8(icon.tip);
    item->pixmaps = IconPixmaps(icon.icon);
    // The counter goes up for each attempt, so no two items of the process share a name: process
    // 4242 would use the endings -4242-1, then -4242-2.
    item->service =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++nextItem);
    // One connection for each icon: the protocol puts every item at the same object path.
    if (ConnectBus(options.busAddress, &item->bus) < 0)
        return;
    // Both objects are in place before the name is requested and the watcher told, so a host that
    // asks at once finds them. The raw pointer stays good when the item moves into the list, since
    // only the unique_ptr moves.
    if (sd_bus_add_object_vtable(item->bus, nullptr, kItemPath, kItemInterface, kItemVtable, item.get()) <
            0 ||
        sd_bus_add_object_vtable(item->bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, item.get()) <
            0 ||
        sd_bus_request_name(item->bus, item->service.c_str(), 0) < 0)
        return;
    Register(*item);
    items.push_back(std::move(item));
}

// Compares the shell's icons with the items by window and id: items without an icon go, new icons
// are added, and for the rest only a changed tip or icon handle is announced.
void StatusNotifier::Impl::Sync() {
    if (!watcherPresent) {
        items.clear(); // nobody shows them; a new watcher gets them afresh
        return;
    }
    auto icons = shell::TrayIcons();
    items.remove_if([&](const std::unique_ptr<Item>& item) {
        return std::none_of(icons.begin(), icons.end(),
                            [&](auto& i) { return i.hwnd == item->hwnd && i.id == item->id; });
    });
    for (const auto& icon : icons) {
        Item* item = FindItem(icon.hwnd, icon.id);
        if (!item) {
            AddItem(icon);
            continue;
        }
        std::string tip = AnsiToUtf8(icon.tip);
        if (tip != item->tip) {
            item->tip = tip;
            Emit(*item, "NewTitle");
            Emit(*item, "NewToolTip");
        }
        if (icon.icon != item->icon) {
            item->icon = icon.icon;
            // The pictures are decoded again only for another handle; a changed tip alone leaves
            // them as they are.
            item->pixmaps = IconPixmaps(icon.icon);
            Emit(*item, "NewIcon");
        }
    }
}

void StatusNotifier::Impl::WatcherChanged(bool present) {
    watcherPresent = present;
    // The known items are registered before Sync, because AddItem registers the new ones itself;
    // the other way round they would be announced twice.
    if (present) // a watcher that took over from another knows none of our items yet
        for (auto& item : items)
            Register(*item);
    Sync();
}

void StatusNotifier::Impl::Queue(const MenuOp& op) {
    // A look that is already on its way answers every caller that waits for one.
    if (op.command == 0) {
        // Only looks are merged. Two GetLayout calls for one icon lead to a single right click,
        // while two chosen commands remain two operations.
        auto same = [&](const MenuOp& o) { return o.command == 0 && o.hwnd == op.hwnd && o.id == op.id; };
        if ((current && same(*current)) || std::any_of(ops.begin(), ops.end(), same))
            return;
    }
    ops.push_back(op);
}

// Starts the first operation whose click is taken and stops there, as only one menu can be awaited
// at a time. An operation whose click fails is finished at once and the loop tries the next.
void StatusNotifier::Impl::StartNextOp() {
    while (!current && !ops.empty()) {
        MenuOp op = ops.front();
        ops.pop_front();
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            // Arming comes before the click, because the program's thread may open its menu before
            // TrayIconMouse returns. The lock is released in between, since ShowPopupMenu needs it
            // to hand the menu over.
            shared->armed = true;
        }
        if (shell::TrayIconMouse(op.hwnd, op.id, WM_RBUTTONUP, Cursor())) {
            current = op;
            deadline = Clock::now() + std::chrono::milliseconds(options.menuWaitMilliseconds);
            return;
        }
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->armed = false;
        }
        // FinishOp takes its operation from current, so it must be set even for a click that
        // failed.
        current = op;
        FinishOp(nullptr, nullptr); // the icon is gone or takes no clicks
    }
}

// Ends the current operation, which must be set. A null request means that no menu came. Whenever
// there is a choose function it is called, even if the icon has gone in the meantime, so the
// program's menu is always closed.
void StatusNotifier::Impl::FinishOp(const PopupMenuRequest* request, std::function<void(UINT)> choose) {
    MenuOp op = *current;
    current.reset();
    Item* item = FindItem(op.hwnd, op.id);
    if (op.command) {
        // The host picked from an older layout, so the command is looked up in the menu that has
        // just opened. If it is missing or grayed now, the menu is closed with 0 and nothing is
        // chosen.
        bool chosen = request && Offers(request->items, op.command);
        if (choose)
            choose(chosen ? op.command : 0);
        if (chosen && op.reveal)
            Reveal();
        return;
    }
    if (choose)
        choose(0); // only a look: the menu closes as if the person pressed Escape
    if (!item)
        return;
    bool changed = false;
    if (request) {
        MenuLayout layout;
        AddEntries(request->items, 0, &layout);
        // The first menu seen counts as a change, later ones only if they differ. The revision
        // starts at 1, so the first menu makes it 2 and an identical one leaves it at 2.
        changed = !item->haveMenu || !(layout == item->menu);
        if (changed) {
            item->menu = std::move(layout);
            ++item->revision;
        }
    }
    bool waited = !item->waiting.empty();
    item->haveMenu = true; // an empty menu when the program showed none
    for (auto& call : item->waiting) {
        // Two kinds of call wait here: GetLayout wants the layout, AboutToShow only whether it has
        // changed.
        if (!std::strcmp(sd_bus_message_get_member(call), "GetLayout"))
            ReplyLayout(call, *item);
        else
            sd_bus_reply_method_return(call, "b", changed ? 1 : 0);
    }
    item->waiting.clear();
    // Those who waited have just learned of the change from their replies. The signal is for a
    // look nobody waited for, as AboutToShowGroup starts; the 0 stands for the root, so the whole
    // menu counts as changed.
    if (changed && !waited)
        sd_bus_emit_signal(item->bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", item->revision, 0);
}

void StatusNotifier::Impl::Run() {
    NameCurrentThread("notifier");
    for (;;) {
        std::vector<pollfd> fds{{shared->wakeFd, POLLIN, 0}};
        std::vector<sd_bus*> buses{control};
        for (auto& item : items)
            buses.push_back(item->bus);
        // sd-bus gives its timeouts as absolute CLOCK_MONOTONIC microseconds, with UINT64_MAX for
        // none, so the earliest one is kept and turned into poll's milliseconds below.
        std::uint64_t wakeAt = UINT64_MAX;
        for (sd_bus* bus : buses) {
            fds.push_back({sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0});
            std::uint64_t t = UINT64_MAX;
            if (sd_bus_get_timeout(bus, &t) >= 0)
                wakeAt = std::min(wakeAt, t);
        }
        int timeout = -1;
        if (wakeAt != UINT64_MAX) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
            // Rounded up so that poll does not return just before the time: 1500 microseconds
            // become 2 ms. The cap of 60000 ms keeps the value within an int, and an early wake
            // only means another pass.
            timeout = wakeAt <= nowUs
                          ? 0
                          : static_cast<int>(std::min<std::uint64_t>((wakeAt - nowUs + 999) / 1000, 60000));
        }
        // While a menu is awaited, its deadline may shorten the sleep or replace an endless one
        // (-1).
        if (current) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            int ms = static_cast<int>(std::max<long long>(0, left));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        std::uint64_t count = 0;
        // The counter is emptied before the shared state is taken. A wake-up that comes later
        // stays in it and ends the next poll; in the opposite order it could be lost. EAGAIN is
        // usual, when a bus and not a wake-up ended the poll.
        if (read(shared->wakeFd, &count, sizeof(count)) < 0 && errno != EAGAIN)
            break;

        bool iconsChanged = false;
        std::deque<Shared::Caught> caught;
        {
            // Everything is taken out in one short hold, since FinishOp and StartNextOp do their
            // work without the lock or take it themselves.
            std::lock_guard<std::mutex> hold(shared->lock);
            if (shared->stopping)
                break;
            iconsChanged = shared->iconsChanged;
            shared->iconsChanged = false;
            caught.swap(shared->caught);
        }
        int r;
        // One call handles at most one message, so it is repeated until nothing is left. The
        // control bus goes first: its handler may clear or extend items, which must not happen
        // during the walk over them below.
        while ((r = sd_bus_process(control, nullptr)) > 0) {
        }
        if (r < 0)
            break; // the bus has gone: so has the desktop's notification area
        for (auto it = items.begin(); it != items.end();) {
            while ((r = sd_bus_process((*it)->bus, nullptr)) > 0) {
            }
            // A failed connection costs only its own item. If the icon still exists, a later Sync
            // builds it anew.
            it = r < 0 ? items.erase(it) : std::next(it);
        }
        if (iconsChanged)
            Sync();
        for (auto& c : caught) {
            if (current)
                FinishOp(&c.request, std::move(c.choose));
            else
                c.choose(0); // came too late: the host has been answered already
        }
        if (current && Clock::now() >= deadline) {
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                // Disarmed before giving up, so a menu that opens from now on goes to the real
                // screen instead of being caught.
                shared->armed = false;
            }
            FinishOp(nullptr, nullptr);
        }
        StartNextOp();
    }
    // Leaving: nobody waits for a menu any more, and the icons leave the desktop.
    std::deque<Shared::Caught> caught;
    {
        // The loop can also end without a call to Stop, so catching is switched off here as well.
        // Menus already caught are closed with 0.
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->armed = false;
        caught.swap(shared->caught);
    }
    for (auto& c : caught)
        c.choose(0);
    items.clear();
}

StatusNotifier::StatusNotifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

StatusNotifier::~StatusNotifier() {
    Stop();
}

// Returns null and fills in why on failure, so why must point to a string. Everything that can
// fail comes before the screen and the observer are installed, so an early return has nothing
// global to undo.
std::unique_ptr<StatusNotifier> StatusNotifier::Start(const NotifierOptions& options, std::string* why) {
    auto impl = std::make_shared<Impl>();
    impl->options = options;
    int r = ConnectBus(options.busAddress, &impl->control);
    if (r < 0) {
        *why = std::string("no session bus: ") + std::strerror(-r);
        return nullptr;
    }
    impl->shared->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->shared->wakeFd < 0) {
        *why = std::string("eventfd: ") + std::strerror(errno);
        return nullptr;
    }
    std::string rule =
        std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                    "member='NameOwnerChanged',arg0='") +
        kWatcher + "'";
    // The match is set up before asking whether the watcher exists. A watcher that starts between
    // the two steps is then still reported, once Run processes the control bus.
    r = sd_bus_add_match(impl->control, impl->watcherMatch.Put(), rule.c_str(), OnWatcherOwner, impl.get());
    if (r < 0) {
        *why = std::string("session bus: ") + std::strerror(-r);
        return nullptr;
    }
    int present = 0;
    Message reply;
    if (sd_bus_call_method(impl->control, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, reply.Put(), "s", kWatcher) >= 0)
        sd_bus_message_read(reply, "b", &present);
    impl->watcherPresent = present != 0;

    impl->screen = std::make_shared<CatchingScreen>(GetScreen(), impl->shared);
    SetScreen(impl->screen);
    // The observer holds only a weak pointer, so it does not keep the shared state alive and does
    // nothing once that has gone.
    std::weak_ptr<Shared> weak = impl->shared;
    impl->observer = shell::AddTaskbarObserver([weak] {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> hold(s->lock);
            s->iconsChanged = true;
            s->Wake();
        }
    });
    // The thread starts last, when the fields it uses are set. It holds a bare pointer, which
    // lasts because Stop joins the thread before impl_ is released.
    impl->thread = std::thread([raw = impl.get()] { raw->Run(); });
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

void StatusNotifier::Stop() {
    Impl& d = *impl_;
    // Makes a second call harmless, such as the destructor's after an explicit Stop.
    if (!d.thread.joinable())
        return;
    shell::RemoveTaskbarObserver(d.observer);
    {
        std::lock_guard<std::mutex> hold(d.shared->lock);
        d.shared->stopping = true;
        d.shared->Wake();
    }
    // Joined without the lock, which Run needs to see stopping and to finish.
    d.thread.join();
    // The old screen is put back only if ours is still the one in front; a screen set since then
    // stays.
    if (GetScreen() == d.screen)
        SetScreen(d.screen->Inner());
}

std::shared_ptr<void> StartForSession(std::function<void()> reveal) {
    NotifierOptions options;
    options.reveal = std::move(reveal);
    std::string why;
    // The shared_ptr takes over the deleter, so letting go of the handle destroys the
    // StatusNotifier and stops its thread. If Start fails the handle is null and the reason is
    // dropped.
    return StatusNotifier::Start(options, &why);
}

} // namespace platform::notifier
