#include "monitor/config/ns_cache.h"

#include "platform/kernel/thread_name.h"
#include "platform/net/netdb.h"
#include "platform/net/resolver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

namespace {

constexpr std::size_t kDottedSize = 16; // "255.255.255.255" and its terminator

char* DottedText(DWORD address) {
    in_addr in{};
    in.S_un.S_addr = address;
    return inet_ntoa(in);
}

// The text of an address not kept: IPv4 from the sockets library, IPv6 in a buffer of the thread's.
const char* AddressText(const NetAddress& address) {
    if (address.IsV4())
        return DottedText(address.V4Address());
    thread_local char text[NetAddress::kTextSize];
    return address.Format(text);
}

// One reverse lookup, blocking.
bool LookUpName(const NetAddress& address, std::string* name) {
    if (!address.IsV4())
        return platform::ReverseLookup6(address.bytes, *name);
    char bytes[4];
    std::memcpy(bytes, address.bytes, 4);
    hostent* host = gethostbyaddr(bytes, 4, AF_INET);
    if (!host || !host->h_name)
        return false;
    *name = host->h_name;
    return true;
}

} // namespace

// What the cache shares with its resolver thread. The thread holds it too, so a lookup that is still
// blocked when the cache goes finds `stopping` and leaves without touching the cache.
struct CNSCashe::Shared {
    std::mutex lock; // also guards the cache's entries and indexes
    std::condition_variable wake, idle;
    std::deque<NetAddress> queue;
    std::unordered_set<NetAddress, NetAddressHash> pending; // queued or being looked up
    std::vector<NetAddress> looked;
    std::function<void()> tell;
    bool background = false;
    bool stopping = false;
    bool waiting = false; // the resolver thread waits for an address and has not been woken
    CNSCashe* owner = nullptr;

    static void Run(std::shared_ptr<Shared> s) {
        platform::NameCurrentThread("resolver");
        std::unique_lock<std::mutex> hold(s->lock);
        for (;;) {
            s->waiting = true;
            s->wake.wait(hold, [&] { return s->stopping || !s->queue.empty(); });
            s->waiting = false;
            if (s->stopping)
                return;
            NetAddress address = s->queue.front();
            s->queue.pop_front();
            hold.unlock();
            std::string name;
            bool found = LookUpName(address, &name);
            hold.lock();
            if (s->stopping)
                return;
            s->owner->Keep(address, found, name);
            s->pending.erase(address);
            s->looked.push_back(address);
            s->idle.notify_all();
            std::function<void()> tell = s->tell;
            hold.unlock();
            if (tell)
                tell();
            hold.lock();
        }
    }
};

CNSCashe::CNSCashe() : m_shared(std::make_shared<Shared>()) {
    m_shared->owner = this;
}

CNSCashe::~CNSCashe() {
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        m_shared->stopping = true;
        m_shared->owner = nullptr;
    }
    m_shared->wake.notify_all();
    Entry* e = m_first.load();
    while (e) {
        Entry* next = e->next;
        delete[] e->name;
        delete e;
        e = next;
    }
    for (auto& [address, name] : m_index6)
        delete[] name;
}

void CNSCashe::LookUpInBackground(std::function<void()> looked) {
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (m_shared->background)
            return;
        m_shared->background = true;
        m_shared->tell = std::move(looked);
    }
    std::thread thread(&Shared::Run, m_shared);
    thread.detach(); // a lookup may block for seconds; the cache does not wait for it when it goes
}

std::vector<NetAddress> CNSCashe::TakeLookedUp() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    std::vector<NetAddress> looked;
    looked.swap(m_shared->looked);
    return looked;
}

bool CNSCashe::WaitForLookups(DWORD milliseconds) {
    std::unique_lock<std::mutex> hold(m_shared->lock);
    return m_shared->idle.wait_for(hold, std::chrono::milliseconds(milliseconds),
                                   [&] { return m_shared->pending.empty(); });
}

const char* CNSCashe::Resolve(DWORD address) {
    if (m_resolveEnabled.load(std::memory_order_relaxed) == 0)
        return DottedText(address);
    return LookUp(NetAddress::V4(address));
}

const char* CNSCashe::Resolve(const NetAddress& address) {
    if (address.IsV4())
        return Resolve(address.V4Address());
    if (m_resolveEnabled.load(std::memory_order_relaxed) == 0)
        return AddressText(address);
    return LookUp(address);
}

const char* CNSCashe::LookUp(const NetAddress& address) {
    Shared& s = *m_shared;
    std::unique_lock<std::mutex> hold(s.lock);
    if (const char* known = FindLocked(address))
        return known;
    if (!s.background) {
        hold.unlock();
        std::string name;
        bool found = LookUpName(address, &name);
        hold.lock();
        return Keep(address, found, name);
    }
    bool wake = false;
    if (s.pending.insert(address).second) {
        s.queue.push_back(address);
        wake = s.waiting; // a resolver at work takes it after its lookup
        s.waiting = false;
    }
    hold.unlock();
    if (wake)
        s.wake.notify_one();
    return AddressText(address);
}

// With the lock held. A failed lookup is kept too: the address is never looked up again.
const char* CNSCashe::Keep(const NetAddress& address, bool found, const std::string& hostName) {
    if (const char* known = FindLocked(address))
        return known;
    char* name;
    if (found) {
        name = new char[hostName.size() + 2];
        std::memcpy(name, hostName.c_str(), hostName.size() + 1);
    } else if (address.IsV4()) {
        name = new char[kDottedSize];
        std::strncpy(name, DottedText(address.V4Address()), kDottedSize - 1);
        name[kDottedSize - 1] = '\0';
    } else {
        name = new char[NetAddress::kTextSize];
        address.Format(name);
    }
    if (!address.IsV4()) {
        m_index6[address] = name;
        return name;
    }
    auto* entry = new Entry{address.V4Address(), name, m_first.load(std::memory_order_relaxed)};
    m_first.store(entry, std::memory_order_release);
    m_index[entry->address] = entry;
    return name;
}

const char* CNSCashe::FindLocked(const NetAddress& address) const {
    if (address.IsV4()) {
        auto it = m_index.find(address.V4Address());
        return it == m_index.end() ? nullptr : it->second->name;
    }
    auto it = m_index6.find(address);
    return it == m_index6.end() ? nullptr : it->second;
}

const char* CNSCashe::FindName(DWORD address) const {
    return FindName(NetAddress::V4(address));
}

const char* CNSCashe::FindName(const NetAddress& address) const {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    return FindLocked(address);
}
