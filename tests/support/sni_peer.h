// The desktop's side of the notification area, for tests: a private session bus, a StatusNotifierWatcher
// and a host that reads items and acts on them as a panel does.
#pragma once

#include "platform/notifier/bus.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// dbus-daemon --session on a socket in a folder of its own; gone with the object.
class BusDaemon {
public:
    BusDaemon();
    ~BusDaemon();
    BusDaemon(const BusDaemon&) = delete;
    BusDaemon& operator=(const BusDaemon&) = delete;
    bool ok() const { return !address_.empty(); }
    const std::string& address() const { return address_; }
    const std::string& why() const { return why_; }

private:
    pid_t pid_ = 0;
    std::string folder_, address_, why_;
};

struct MenuNode {
    int id = 0;
    std::map<std::string, std::string> properties; // strings as they are, booleans and numbers as digits
    std::vector<MenuNode> children;
};

struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
};

// The watcher, on a thread and a connection of its own; it also counts the signals items send.
class Watcher {
public:
    explicit Watcher(const std::string& address);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    std::vector<std::string> Items() const;
    int Signals(const std::string& member) const;

private:
    void Run();
    static int Register(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int RegisterHost(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int GetItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*);
    static int OnOwner(sd_bus_message* m, void* userdata, sd_bus_error*);
    static int OnItemSignal(sd_bus_message* m, void* userdata, sd_bus_error*);

    platform::notifier::Bus bus_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::vector<std::string> items_;
    std::map<std::string, int> signals_;
};

// The host's calls, made from the test's thread on a connection of its own.
class Host {
public:
    explicit Host(const std::string& address);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    std::string String(const std::string& item, const char* property);
    std::string ToolTipTitle(const std::string& item);
    std::vector<Pixmap> IconPixmaps(const std::string& item);
    std::string MenuPath(const std::string& item);
    bool Activate(const std::string& item);
    // The error name of a call that failed, empty when it succeeded.
    std::string ContextMenu(const std::string& item);
    bool AboutToShow(const std::string& item, int id, bool* needUpdate);
    bool GetLayout(const std::string& item, MenuNode* root, std::uint32_t* revision = nullptr);
    bool Click(const std::string& item, int id);

private:
    platform::notifier::Bus bus_;
};

// The node whose label is `label`, searched depth first; null when none.
const MenuNode* FindLabel(const MenuNode& root, const std::string& label);

} // namespace test_support
