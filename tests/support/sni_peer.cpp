/*
 * Starts a private dbus-daemon and talks to it over sd-bus from two sides. The daemon has to be up
 * first, as its address is what the watcher and the host connect with. The watcher then serves
 * registrations on its own thread, and the names it collects are what a test passes to the host's
 * calls, which block on the test's thread. Menu calls first ask the item for its menu's object
 * path, and a layout reply is unpacked recursively into a tree that can be searched by label.
 */
#include "tests/support/sni_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace test_support {

using platform::notifier::BusError;
using platform::notifier::ConnectBus;
using platform::notifier::Message;

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Reads one (ia{sv}av) structure at the message's cursor and calls itself for the children. r
// carries the first error through to the end: once it is negative, each later step is skipped and
// the caller gets it. Children are appended, so the node passed in should be a fresh one; a reused
// one would keep its old children in front.
int ReadNode(sd_bus_message* m, MenuNode* node) {
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    // Zero means that no structure is left to enter. It becomes an error, so that the caller does
    // not take an untouched node for one that was read.
    if (r <= 0)
        return r < 0 ? r : -EBADMSG;
    std::int32_t id = 0;
    r = sd_bus_message_read(m, "i", &id);
    node->id = id;
    if (r >= 0)
        r = sd_bus_message_enter_container(m, 'a', "{sv}");
    // Entering gives a positive number for an entry, 0 at the end of the array and a negative one
    // on failure. The 0 ends the loop but still counts as success for the steps after it.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        const char* contents = nullptr;
        r = sd_bus_message_read(m, "s", &name);
        // A variant can only be entered with the type it holds, so that is looked up first: "s"
        // for a label, for instance.
        if (r >= 0)
            r = sd_bus_message_peek_type(m, nullptr, &contents);
        std::string key = name ? name : "";
        if (r >= 0)
            r = sd_bus_message_enter_container(m, 'v', contents);
        if (r >= 0) {
            if (!std::strcmp(contents, "s")) {
                const char* s = nullptr;
                r = sd_bus_message_read(m, "s", &s);
                node->properties[key] = s ? s : "";
            } else if (!std::strcmp(contents, "b") || !std::strcmp(contents, "i")) {
                // sd-bus stores a boolean in an int as well, so both types share this branch: true
                // becomes "1", and the number -1 becomes "-1".
                int v = 0;
                r = sd_bus_message_read_basic(m, contents[0], &v);
                node->properties[key] = std::to_string(v);
            } else {
                // The value must be stepped over, because a container that is not read to its end
                // cannot be left. The "?" still shows a test that the property was sent.
                r = sd_bus_message_skip(m, contents);
                node->properties[key] = "?";
            }
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = sd_bus_message_enter_container(m, 'a', "v");
    // Each child comes wrapped in a variant with the same signature as its parent. A failure
    // further down comes back in r and ends the loop at this level too.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
        MenuNode child;
        r = ReadNode(m, &child);
        node->children.push_back(std::move(child));
        if (r >= 0)
            r = sd_bus_message_exit_container(m);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    if (r >= 0)
        r = sd_bus_message_exit_container(m);
    return r;
}

} // namespace

// The daemon writes its address into a pipe and the constructor waits for that line, so no test
// has to guess when the bus is ready. However it ends, exactly one of address_ and why_ is filled.
BusDaemon::BusDaemon() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char pattern[] = "/tmp/sni-bus-XXXXXX";
    if (!mkdtemp(pattern)) {
        why_ = "mkdtemp failed";
        return;
    }
    // Kept from here on, so that the destructor removes the folder even when a later step fails.
    folder_ = pattern;
    int fds[2];
    if (pipe(fds) != 0) {
        why_ = "pipe failed";
        return;
    }
    std::string listen = "--address=unix:path=" + folder_ + "/bus";
    std::string print = "--print-address=" + std::to_string(fds[1]);
    // --nofork keeps the daemon in the process that pid_ names; otherwise the destructor would
    // signal and wait for the wrong one.
    const char* args[] = {"dbus-daemon",  "--session",   "--nofork", "--nopidfile",
                          listen.c_str(), print.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // It tells on standard error that it may not raise its file limit, which no test cares about.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int r = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(args), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Only the daemon may hold the writing end now. With a copy open here, a daemon that died
    // early would show up as a timeout instead of an end of file.
    close(fds[1]);
    if (r != 0) {
        pid_ = 0;
        close(fds[0]);
        why_ = "dbus-daemon cannot be started";
        return;
    }
    std::string line;
    // Reads byte by byte up to the newline. The ten seconds apply to each byte, not to the whole
    // line; a timeout or the end of the pipe also ends the loop.
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    close(fds[0]);
    if (line.empty())
        why_ = "dbus-daemon printed no address";
    else
        address_ = line;
}

BusDaemon::~BusDaemon() {
    // A pid of 0 means nothing was started, and kill(0, ...) would signal the test's own process
    // group. Waiting leaves no zombie and lets the daemon finish before its folder goes.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

// ---- the watcher ----

namespace {
// Serves both constant properties. The type appended has to match the one the table declares for
// the property: "i" for the version, "b" for the other.
int GetConstant(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                sd_bus_error*) {
    if (!std::strcmp(property, "ProtocolVersion"))
        return sd_bus_message_append(reply, "i", 0);
    return sd_bus_message_append(reply, "b", 1); // a host is there: us
}
} // namespace

// The name is requested after the object and the matches are in place, so whoever sees it appear
// finds them ready. The thread starts last because a bus connection must not be used by two
// threads at once; from then on only that thread touches bus_.
Watcher::Watcher(const std::string& address) {
    if (ConnectBus(address, &bus_) < 0)
        return;
    // Static because sd-bus keeps using the table after the call. The `this` passed with it comes
    // back as userdata in the handlers.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::Register, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", &Watcher::RegisterHost,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", &Watcher::GetItems, 0, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", GetConstant, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("ProtocolVersion", "i", GetConstant, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
        SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
        SD_BUS_VTABLE_END};
    sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", kWatcher, vtable, this);
    sd_bus_add_match(bus_, nullptr,
                     "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                     "member='NameOwnerChanged'",
                     &Watcher::OnOwner, this);
    // Item and menu signals go to the same handler, so their counts share one map.
    sd_bus_add_match(bus_, nullptr, "type='signal',interface='org.kde.StatusNotifierItem'",
                     &Watcher::OnItemSignal, this);
    sd_bus_add_match(bus_, nullptr, "type='signal',interface='com.canonical.dbusmenu'",
                     &Watcher::OnItemSignal, this);
    sd_bus_request_name(bus_, kWatcher, 0);
    thread_ = std::thread([this] { Run(); });
}

// Run looks at the flag between waits, so the join takes little time. There is no thread to join
// when the connection failed.
Watcher::~Watcher() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Watcher::Run() {
    while (!stop_) {
        // One call handles at most one piece of work, so it is repeated until it returns 0, and
        // only then does the loop wait. An error ends the thread, but the items and counts
        // gathered so far stay readable.
        int r = sd_bus_process(bus_, nullptr);
        if (r < 0)
            return;
        // In microseconds: after 20 ms without traffic the loop looks at stop_ again.
        if (r == 0)
            sd_bus_wait(bus_, 20000);
    }
}

std::vector<std::string> Watcher::Items() const {
    std::lock_guard<std::mutex> hold(lock_);
    return items_;
}

// A signal that never came counts as 0 and adds no entry to the map.
int Watcher::Signals(const std::string& member) const {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = signals_.find(member);
    return it == signals_.end() ? 0 : it->second;
}

// An item may register with a bus name or an object path. "/StatusNotifierItem" sent by connection
// :1.5 is stored as ":1.5", while "org.example.Item" is stored as it is.
int Watcher::Register(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Watcher*>(userdata);
    const char* service = nullptr;
    int r = sd_bus_message_read(m, "s", &service);
    if (r < 0)
        return r;
    std::string name = service;
    if (!name.empty() && name[0] == '/') // a path: the item is the caller's connection
        name = sd_bus_message_get_sender(m);
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        // A name registered twice is listed once, though the signal below goes out both times.
        if (std::find(self->items_.begin(), self->items_.end(), name) == self->items_.end())
            self->items_.push_back(name);
    }
    sd_bus_emit_signal(sd_bus_message_get_bus(m), "/StatusNotifierWatcher", kWatcher,
                       "StatusNotifierItemRegistered", "s", name.c_str());
    return sd_bus_reply_method_return(m, "");
}

// Hosts are accepted but not stored, since the property already says that one is there.
int Watcher::RegisterHost(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

// Opening and closing the array by hand gives a valid empty array when no item is registered.
int Watcher::GetItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*) {
    auto* self = static_cast<Watcher*>(userdata);
    std::lock_guard<std::mutex> hold(self->lock_);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (auto& item : self->items_)
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", item.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int Watcher::OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Watcher*>(userdata);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    // The arguments are the name, its old owner and its new one. A new owner means the name is
    // still in use; only an empty one, as in (":1.5", ":1.5", ""), goes on to drop the item.
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || (after && *after))
        return 0;
    bool removed = false;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        auto it = std::find(self->items_.begin(), self->items_.end(), name);
        if (it != self->items_.end()) {
            self->items_.erase(it);
            removed = true;
        }
    }
    // Other connections leave the bus too, so only a name that was in the list is announced.
    if (removed)
        sd_bus_emit_signal(self->bus_, "/StatusNotifierWatcher", kWatcher, "StatusNotifierItemUnregistered",
                           "s", name);
    return 0;
}

// Counts by member name alone: the same signal from two items gives 2.
int Watcher::OnItemSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<Watcher*>(userdata);
    std::lock_guard<std::mutex> hold(self->lock_);
    ++self->signals_[sd_bus_message_get_member(m)];
    return 0;
}

// ---- the host ----

Host::Host(const std::string& address) {
    ConnectBus(address, &bus_);
}

Host::~Host() = default;

// "<error>" covers a missing connection and a failed read alike, and keeps both apart from a
// property that is really empty.
std::string Host::String(const std::string& item, const char* property) {
    char* value = nullptr;
    if (!bus_ || sd_bus_get_property_string(bus_, item.c_str(), kItemPath, kItemInterface, property, nullptr,
                                            &value) < 0)
        return "<error>";
    std::string out = value;
    // sd-bus hands over a string it allocated, and the caller has to free it.
    std::free(value);
    return out;
}

std::string Host::ToolTipTitle(const std::string& item) {
    Message reply;
    std::string title = "<error>";
    if (bus_ && sd_bus_get_property(bus_, item.c_str(), kItemPath, kItemInterface, "ToolTip", nullptr,
                                    reply.Put(), "(sa(iiay)ss)") >= 0) {
        const char *icon = nullptr, *t = nullptr, *description = nullptr;
        // The fields must be read in order, so the pixmaps are skipped to reach the title. The
        // pointers lead into the reply, which is why the title is copied while the reply still
        // exists.
        if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") > 0 &&
            sd_bus_message_read(reply, "s", &icon) > 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
            sd_bus_message_read(reply, "ss", &t, &description) > 0)
            title = t;
    }
    return title;
}

// An icon that cannot be read is left out, and a failed call gives an empty list.
std::vector<Pixmap> Host::IconPixmaps(const std::string& item) {
    Message reply;
    std::vector<Pixmap> out;
    if (bus_ &&
        sd_bus_get_property(bus_, item.c_str(), kItemPath, kItemInterface, "IconPixmap", nullptr, reply.Put(),
                            "a(iiay)") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0) {
        while (sd_bus_message_enter_container(reply, 'r', "iiay") > 0) {
            Pixmap p;
            const void* bytes = nullptr;
            std::size_t size = 0;
            if (sd_bus_message_read(reply, "ii", &p.width, &p.height) > 0 &&
                sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0) {
                // The bytes belong to the reply and are copied before it goes. Their number is
                // taken as sent, not compared with the width and height.
                auto* b = static_cast<const std::uint8_t*>(bytes);
                p.argb.assign(b, b + size);
                out.push_back(std::move(p));
            }
            sd_bus_message_exit_container(reply);
        }
    }
    return out;
}

// The menu calls below ask for the path each time, so they follow an item that changes it.
// "<error>" is no valid object path, so a call made with it fails as well.
std::string Host::MenuPath(const std::string& item) {
    Message reply;
    std::string path = "<error>";
    const char* p = nullptr;
    if (bus_ &&
        sd_bus_get_property(bus_, item.c_str(), kItemPath, kItemInterface, "Menu", nullptr, reply.Put(),
                            "o") >= 0 &&
        sd_bus_message_read(reply, "o", &p) > 0)
        path = p;
    return path;
}

bool Host::Activate(const std::string& item) {
    return bus_ && sd_bus_call_method(bus_, item.c_str(), kItemPath, kItemInterface, "Activate", nullptr,
                                      nullptr, "ii", 10, 10) >= 0;
}

std::string Host::ContextMenu(const std::string& item) {
    BusError error;
    int r = sd_bus_call_method(bus_, item.c_str(), kItemPath, kItemInterface, "ContextMenu", &error, nullptr,
                               "ii", 10, 10);
    return r < 0 && error.name ? error.name : "";
}

// needUpdate is written on failure too, as false, so only the return value tells whether the item
// answered.
bool Host::AboutToShow(const std::string& item, int id, bool* needUpdate) {
    Message reply;
    int update = 0;
    bool ok = bus_ &&
              sd_bus_call_method(bus_, item.c_str(), MenuPath(item).c_str(), kMenuInterface, "AboutToShow",
                                 nullptr, reply.Put(), "i", id) >= 0 &&
              sd_bus_message_read(reply, "b", &update) > 0;
    *needUpdate = update != 0;
    return ok;
}

bool Host::GetLayout(const std::string& item, MenuNode* root, std::uint32_t* revision) {
    Message reply;
    BusError error;
    std::uint32_t rev = 0;
    // Asks for the whole tree: parent 0 is the root and depth -1 sets no limit. The last 0 is the
    // length of the array of property names, and an empty list asks for all of them.
    bool ok = bus_ &&
              sd_bus_call_method(bus_, item.c_str(), MenuPath(item).c_str(), kMenuInterface, "GetLayout",
                                 &error, reply.Put(), "iias", 0, -1, 0) >= 0 &&
              sd_bus_message_read(reply, "u", &rev) > 0 && ReadNode(reply, root) >= 0;
    if (error.name)
        std::fprintf(stderr, "GetLayout: %s %s\n", error.name, error.message ? error.message : "");
    if (revision)
        *revision = rev;
    return ok;
}

// The variant takes two arguments, its type "i" and its value 0; the final 0u is the timestamp.
bool Host::Click(const std::string& item, int id) {
    return bus_ && sd_bus_call_method(bus_, item.c_str(), MenuPath(item).c_str(), kMenuInterface, "Event",
                                      nullptr, nullptr, "isvu", id, "clicked", "i", 0, 0u) >= 0;
}

// A node is compared before its children, so the first match in menu order wins when labels
// repeat. The result points into the given tree and is valid only as long as that stays unchanged.
const MenuNode* FindLabel(const MenuNode& root, const std::string& label) {
    auto it = root.properties.find("label");
    if (it != root.properties.end() && it->second == label)
        return &root;
    for (const auto& child : root.children)
        if (const MenuNode* found = FindLabel(child, label))
            return found;
    return nullptr;
}

} // namespace test_support
