#include "platform/notifier/status_notifier.h"

#include "platform/display/text.h"
#include "platform/kernel/thread_name.h"
#include "platform/notifier/bus.h"
#include "platform/notifier/icon_pixmaps.h"
#include "platform/shell/taskbar.h"
#include "platform/user/screen.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::notifier {

using display::AnsiToUtf8;
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kFallbackIconName = "application-x-executable";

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

// "&Open" is "_Open" to the desktop; "&&" is a plain "&", a plain "_" is doubled; an accelerator after a tab
// is the program's own business.
std::string MenuLabel(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\t')
            break;
        if (c == '&' && i + 1 < text.size()) {
            out += text[i + 1] == '&' ? '&' : '_';
            if (text[i + 1] == '&')
                ++i;
        } else if (c == '_') {
            out += "__";
        } else {
            out += c;
        }
    }
    return AnsiToUtf8(out);
}

void AddEntries(const std::vector<PopupMenuItem>& items, int parent, MenuLayout* layout) {
    for (const auto& item : items) {
        MenuEntry e;
        e.parent = parent;
        e.separator = item.separator;
        e.command = item.separator || !item.children.empty() ? 0 : item.id;
        e.label = item.separator ? "" : MenuLabel(item.text);
        e.enabled = !item.grayed;
        e.checked = item.checked;
        e.isDefault = item.isDefault;
        layout->entries.push_back(e);
        int id = static_cast<int>(layout->entries.size());
        (parent == 0 ? layout->top : layout->entries[parent - 1].children).push_back(id);
        AddEntries(item.children, id, layout);
    }
}

bool Offers(const std::vector<PopupMenuItem>& items, UINT command) {
    for (const auto& item : items) {
        if (!item.separator && !item.grayed && item.children.empty() && item.id == command)
            return true;
        if (Offers(item.children, command))
            return true;
    }
    return false;
}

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

} // namespace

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

namespace {

using Item = StatusNotifier::Impl::Item;

Item* AsItem(void* userdata) {
    return static_cast<Item*>(userdata);
}

POINT Cursor() {
    POINT p{};
    GetCursorPos(&p);
    return p;
}

// ---- org.kde.StatusNotifierItem ----

int AppendPixmaps(sd_bus_message* reply, const std::vector<Pixmap>& pixmaps) {
    int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
    for (const auto& p : pixmaps) {
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "iiay");
        if (r >= 0)
            r = sd_bus_message_append(reply, "ii", p.width, p.height);
        if (r >= 0)
            r = sd_bus_message_append_array(reply, 'y', p.argb.data(), p.argb.size());
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int GetString(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
              sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::string value;
    if (!std::strcmp(property, "Category"))
        value = "ApplicationStatus";
    else if (!std::strcmp(property, "Id"))
        value = std::string(program_invocation_short_name) + "-" + std::to_string(item->id);
    else if (!std::strcmp(property, "Title"))
        value = item->tip;
    else if (!std::strcmp(property, "Status"))
        value = "Active";
    else if (!std::strcmp(property, "IconName"))
        value = item->pixmaps.empty() ? kFallbackIconName : "";
    return sd_bus_message_append(reply, "s", value.c_str());
}

int GetPixmaps(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    static const std::vector<Pixmap> none;
    return AppendPixmaps(reply, !std::strcmp(property, "IconPixmap") ? AsItem(userdata)->pixmaps : none);
}

int GetToolTip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
               sd_bus_error*) {
    int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", "");
    if (r >= 0)
        r = AppendPixmaps(reply, {});
    if (r >= 0)
        r = sd_bus_message_append(reply, "ss", AsItem(userdata)->tip.c_str(), "");
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int GetWindowId(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "i", 0);
}

int GetItemIsMenu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                  sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 0);
}

int GetMenuPath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "o", kMenuPath);
}

// Activation is the double-click the shell would report, the way Windows reports one.
int Activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    POINT at = Cursor();
    bool posted = false;
    for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP})
        posted = shell::TrayIconMouse(item->hwnd, item->id, message, at) || posted;
    if (posted)
        item->owner->Reveal();
    return sd_bus_reply_method_return(m, "");
}

int SecondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    POINT at = Cursor();
    for (UINT message : {WM_MBUTTONDOWN, WM_MBUTTONUP})
        shell::TrayIconMouse(item->hwnd, item->id, message, at);
    return sd_bus_reply_method_return(m, "");
}

// Hosts that cannot show our menu themselves would ask for it here; it lives only in the desktop's menu.
int ContextMenu(sd_bus_message*, void*, sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED,
                            "the menu is offered through the Menu property");
}

// The notification area of Windows has no wheel.
int Scroll(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("Status", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", GetWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", GetPixmaps, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("IconThemePath", "s", GetString, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetToolTip, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", GetMenuPath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", Activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SecondaryActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", ContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", Scroll, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// ---- com.canonical.dbusmenu ----

bool Wanted(const std::vector<std::string>& names, const char* name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
}

int ReadStrings(sd_bus_message* m, std::vector<std::string>* out) {
    int r = sd_bus_message_enter_container(m, 'a', "s");
    if (r < 0)
        return r;
    const char* s = nullptr;
    while ((r = sd_bus_message_read(m, "s", &s)) > 0)
        out->push_back(s);
    if (r < 0)
        return r;
    return sd_bus_message_exit_container(m);
}

template <class T> int AppendProperty(sd_bus_message* reply, const char* name, char type, T value) {
    const char sig[2] = {type, 0};
    int r = sd_bus_message_open_container(reply, 'e', "sv");
    if (r >= 0)
        r = sd_bus_message_append(reply, "s", name);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'v', sig);
    if (r >= 0) {
        if constexpr (std::is_pointer_v<T>)
            r = sd_bus_message_append_basic(reply, type, value); // strings are passed themselves
        else
            r = sd_bus_message_append_basic(reply, type, &value);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

// The properties of one entry (id 0: the root), as the a{sv} of the protocol; defaults are left out.
int AppendProperties(sd_bus_message* reply, const MenuLayout& menu, int id,
                     const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(reply, 'a', "{sv}");
    const MenuEntry* e = menu.Find(id);
    bool parent = id == 0 || (e && !e->children.empty());
    if (r >= 0 && parent && Wanted(names, "children-display"))
        r = AppendProperty(reply, "children-display", 's', "submenu");
    if (e && e->separator) {
        if (r >= 0 && Wanted(names, "type"))
            r = AppendProperty(reply, "type", 's', "separator");
    } else if (e) {
        if (r >= 0 && Wanted(names, "label"))
            r = AppendProperty(reply, "label", 's', e->label.c_str());
        if (r >= 0 && !e->enabled && Wanted(names, "enabled"))
            r = AppendProperty(reply, "enabled", 'b', 0);
        if (r >= 0 && e->checked && Wanted(names, "toggle-type"))
            r = AppendProperty(reply, "toggle-type", 's', "checkmark");
        if (r >= 0 && e->checked && Wanted(names, "toggle-state"))
            r = AppendProperty(reply, "toggle-state", 'i', 1);
        // The protocol has no default item; hosts that know this name can set it in bold.
        if (r >= 0 && e->isDefault && Wanted(names, "x-default"))
            r = AppendProperty(reply, "x-default", 'b', 1);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int AppendLayout(sd_bus_message* reply, const MenuLayout& menu, int id, int depth,
                 const std::vector<std::string>& names) {
    int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
    if (r >= 0)
        r = sd_bus_message_append(reply, "i", id);
    if (r >= 0)
        r = AppendProperties(reply, menu, id, names);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "v");
    const std::vector<int>* children = menu.ChildrenOf(id);
    if (depth != 0 && children)
        for (int child : *children) {
            if (r >= 0)
                r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
            if (r >= 0)
                r = AppendLayout(reply, menu, child, depth < 0 ? depth : depth - 1, names);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    return r;
}

int ReplyLayout(sd_bus_message* call, const Item& item) {
    int r = sd_bus_message_rewind(call, 1);
    std::int32_t parent = 0, depth = -1;
    std::vector<std::string> names;
    if (r >= 0)
        r = sd_bus_message_read(call, "ii", &parent, &depth);
    if (r >= 0)
        r = ReadStrings(call, &names);
    if (r < 0)
        return sd_bus_reply_method_errno(call, -r, nullptr);
    if (!item.menu.ChildrenOf(parent))
        return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
    Message reply;
    r = sd_bus_message_new_method_return(call, reply.Put());
    if (r >= 0)
        r = sd_bus_message_append(reply, "u", item.revision);
    if (r >= 0)
        r = AppendLayout(reply, item.menu, parent, depth, names);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r < 0 ? sd_bus_reply_method_errno(call, -r, nullptr) : 1;
}

// The menu exists only while the program shows it, so the first look at it is a right click whose menu
// is closed again at once.
int WaitForMenu(sd_bus_message* m, Item* item) {
    item->waiting.push_back(Keep(m));
    item->owner->Queue({item->hwnd, item->id, 0, false});
    return 1;
}

int GetLayout(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    if (!item->haveMenu)
        return WaitForMenu(m, item);
    return ReplyLayout(m, *item);
}

int AboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0)
        return r;
    if (id == 0) // the menu is about to open: look at it afresh
        return WaitForMenu(m, item);
    return sd_bus_reply_method_return(m, "b", 0);
}

int AboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    int r = sd_bus_message_enter_container(m, 'a', "i");
    if (r < 0)
        return r;
    std::vector<std::int32_t> unknown;
    std::int32_t id = 0;
    bool root = false;
    while ((r = sd_bus_message_read(m, "i", &id)) > 0) {
        root = root || id == 0;
        if (!item->menu.ChildrenOf(id))
            unknown.push_back(id);
    }
    if (r < 0)
        return r;
    if (root) // a changed menu is announced with LayoutUpdated
        item->owner->Queue({item->hwnd, item->id, 0, false});
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', nullptr, 0);
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int GetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Item* item = AsItem(userdata);
    std::vector<std::int32_t> ids;
    std::vector<std::string> names;
    int r = sd_bus_message_enter_container(m, 'a', "i");
    std::int32_t id = 0;
    while (r >= 0 && (r = sd_bus_message_read(m, "i", &id)) > 0)
        ids.push_back(id);
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = ReadStrings(m, &names);
    if (r < 0)
        return r;
    if (ids.empty()) // all of them
        for (std::size_t i = 0; i <= item->menu.entries.size(); ++i)
            ids.push_back(static_cast<std::int32_t>(i));
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (std::int32_t i : ids) {
        if (!item->menu.ChildrenOf(i))
            continue;
        if (r >= 0)
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "i", i);
        if (r >= 0)
            r = AppendProperties(reply, item->menu, i, names);
        if (r >= 0)
            r = sd_bus_message_close_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int GetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Item* item = AsItem(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0)
        return r;
    const MenuEntry* e = item->menu.Find(id);
    if (!e)
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    std::string n = name;
    if (n == "label" && !e->separator)
        return sd_bus_reply_method_return(m, "v", "s", e->label.c_str());
    if (n == "type")
        return sd_bus_reply_method_return(m, "v", "s", e->separator ? "separator" : "standard");
    if (n == "enabled")
        return sd_bus_reply_method_return(m, "v", "b", e->enabled ? 1 : 0);
    if (n == "visible")
        return sd_bus_reply_method_return(m, "v", "b", 1);
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
}

// One event of the host; false when the id is unknown.
bool HandleEvent(Item* item, std::int32_t id, const std::string& event) {
    const MenuEntry* e = item->menu.Find(id);
    if (!e)
        return id == 0;
    if (event == "clicked" && e->command && e->enabled)
        item->owner->Queue({item->hwnd, item->id, e->command, e->isDefault});
    return true;
}

int Event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    std::int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0)
        return r;
    if (!HandleEvent(AsItem(userdata), id, event))
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
    return sd_bus_reply_method_return(m, "");
}

int EventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::vector<std::int32_t> unknown;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
        r = sd_bus_message_enter_container(m, 'r', "isvu");
        if (r <= 0)
            break;
        std::int32_t id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0 && !HandleEvent(AsItem(userdata), id, event))
            unknown.push_back(id);
        if (r >= 0)
            r = sd_bus_message_skip(m, "vu");
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r < 0)
        return r;
    Message reply;
    r = sd_bus_message_new_method_return(m, reply.Put());
    if (r >= 0)
        r = sd_bus_message_append_array(reply, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    return r;
}

int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    if (!std::strcmp(property, "Version"))
        return sd_bus_message_append(reply, "u", 3u);
    if (!std::strcmp(property, "TextDirection"))
        return sd_bus_message_append(reply, "s", "ltr");
    if (!std::strcmp(property, "Status"))
        return sd_bus_message_append(reply, "s", "normal");
    return sd_bus_message_append_strv(reply, nullptr); // IconThemePath
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", GetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", GetGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", GetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", Event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", EventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", AboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", AboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

int OnWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kWatcher) != 0)
        return 0;
    static_cast<StatusNotifier::Impl*>(userdata)->WatcherChanged(after && *after);
    return 0;
}

} // namespace

void StatusNotifier::Impl::Emit(Item& item, const char* signal) {
    sd_bus_emit_signal(item.bus, kItemPath, kItemInterface, signal, "");
}

void StatusNotifier::Impl::Register(Item& item) {
    // No reply is needed: a watcher that refuses us shows nothing, which is what we could do about it.
    sd_bus_call_method_async(item.bus, nullptr, kWatcher, kWatcherPath, kWatcher,
                             "RegisterStatusNotifierItem", nullptr, nullptr, "s", item.service.c_str());
}

void StatusNotifier::Impl::AddItem(const shell::TrayIcon& icon) {
    auto item = std::make_unique<Item>();
    item->owner = this;
    item->hwnd = icon.hwnd;
    item->id = icon.id;
    item->icon = icon.icon;
    item->tip = AnsiToUtf8(icon.tip);
    item->pixmaps = IconPixmaps(icon.icon);
    item->service =
        "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++nextItem);
    // One connection for each icon: the protocol puts every item at the same object path.
    if (ConnectBus(options.busAddress, &item->bus) < 0)
        return;
    if (sd_bus_add_object_vtable(item->bus, nullptr, kItemPath, kItemInterface, kItemVtable, item.get()) <
            0 ||
        sd_bus_add_object_vtable(item->bus, nullptr, kMenuPath, kMenuInterface, kMenuVtable, item.get()) <
            0 ||
        sd_bus_request_name(item->bus, item->service.c_str(), 0) < 0)
        return;
    Register(*item);
    items.push_back(std::move(item));
}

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
            item->pixmaps = IconPixmaps(icon.icon);
            Emit(*item, "NewIcon");
        }
    }
}

void StatusNotifier::Impl::WatcherChanged(bool present) {
    watcherPresent = present;
    if (present) // a watcher that took over from another knows none of our items yet
        for (auto& item : items)
            Register(*item);
    Sync();
}

void StatusNotifier::Impl::Queue(const MenuOp& op) {
    // A look that is already on its way answers every caller that waits for one.
    if (op.command == 0) {
        auto same = [&](const MenuOp& o) { return o.command == 0 && o.hwnd == op.hwnd && o.id == op.id; };
        if ((current && same(*current)) || std::any_of(ops.begin(), ops.end(), same))
            return;
    }
    ops.push_back(op);
}

void StatusNotifier::Impl::StartNextOp() {
    while (!current && !ops.empty()) {
        MenuOp op = ops.front();
        ops.pop_front();
        {
            std::lock_guard<std::mutex> hold(shared->lock);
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
        current = op;
        FinishOp(nullptr, nullptr); // the icon is gone or takes no clicks
    }
}

void StatusNotifier::Impl::FinishOp(const PopupMenuRequest* request, std::function<void(UINT)> choose) {
    MenuOp op = *current;
    current.reset();
    Item* item = FindItem(op.hwnd, op.id);
    if (op.command) {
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
        changed = !item->haveMenu || !(layout == item->menu);
        if (changed) {
            item->menu = std::move(layout);
            ++item->revision;
        }
    }
    bool waited = !item->waiting.empty();
    item->haveMenu = true; // an empty menu when the program showed none
    for (auto& call : item->waiting) {
        if (!std::strcmp(sd_bus_message_get_member(call), "GetLayout"))
            ReplyLayout(call, *item);
        else
            sd_bus_reply_method_return(call, "b", changed ? 1 : 0);
    }
    item->waiting.clear();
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
            timeout = wakeAt <= nowUs
                          ? 0
                          : static_cast<int>(std::min<std::uint64_t>((wakeAt - nowUs + 999) / 1000, 60000));
        }
        if (current) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            int ms = static_cast<int>(std::max<long long>(0, left));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        std::uint64_t count = 0;
        if (read(shared->wakeFd, &count, sizeof(count)) < 0 && errno != EAGAIN)
            break;

        bool iconsChanged = false;
        std::deque<Shared::Caught> caught;
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            if (shared->stopping)
                break;
            iconsChanged = shared->iconsChanged;
            shared->iconsChanged = false;
            caught.swap(shared->caught);
        }
        int r;
        while ((r = sd_bus_process(control, nullptr)) > 0) {
        }
        if (r < 0)
            break; // the bus has gone: so has the desktop's notification area
        for (auto it = items.begin(); it != items.end();) {
            while ((r = sd_bus_process((*it)->bus, nullptr)) > 0) {
            }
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
                shared->armed = false;
            }
            FinishOp(nullptr, nullptr);
        }
        StartNextOp();
    }
    // Leaving: nobody waits for a menu any more, and the icons leave the desktop.
    std::deque<Shared::Caught> caught;
    {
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
    std::weak_ptr<Shared> weak = impl->shared;
    impl->observer = shell::AddTaskbarObserver([weak] {
        if (auto s = weak.lock()) {
            std::lock_guard<std::mutex> hold(s->lock);
            s->iconsChanged = true;
            s->Wake();
        }
    });
    impl->thread = std::thread([raw = impl.get()] { raw->Run(); });
    return std::unique_ptr<StatusNotifier>(new StatusNotifier(std::move(impl)));
}

void StatusNotifier::Stop() {
    Impl& d = *impl_;
    if (!d.thread.joinable())
        return;
    shell::RemoveTaskbarObserver(d.observer);
    {
        std::lock_guard<std::mutex> hold(d.shared->lock);
        d.shared->stopping = true;
        d.shared->Wake();
    }
    d.thread.join();
    if (GetScreen() == d.screen)
        SetScreen(d.screen->Inner());
}

std::shared_ptr<void> StartForSession(std::function<void()> reveal) {
    NotifierOptions options;
    options.reveal = std::move(reveal);
    std::string why;
    return StatusNotifier::Start(options, &why);
}

} // namespace platform::notifier
