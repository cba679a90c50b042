/*
 * Turns addresses into display text and remembers each answer. With the switch on, Resolve goes to
 * LookUp, which answers from the indexes or, on a miss, either does the blocking lookup itself or
 * queues the address for the resolver thread. RunResolver takes the whole queue, asks outside the
 * lock, gathers answers while it waits and hands them to Keep on its next round. One mutex guards
 * the indexes, the queue and the pending set, and is released around slow lookups and the host's
 * callback.
 */
#include "monitor/config/ns_cache.h"

#include "platform/kernel/thread_name.h"
#include "platform/net/netdb.h"
#include "platform/net/resolver.h"
#include "platform/net/reverse_lookups.h"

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

// The result lies in the sockets library's own buffer, which the next conversion overwrites, so
// Keep copies it.
char* DottedText(DWORD address) {
    in_addr in{};
    in.S_un.S_addr = address;
    return inet_ntoa(in);
}

// The text of an address not kept: IPv4 from the sockets library, IPv6 in a buffer of the thread's.
const char* AddressText(const NetAddress& address) {
    if (address.IsV4())
        return DottedText(address.V4Address());
    // One buffer for each thread lets the text outlive this call without threads overwriting each
    // other's.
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

// What the cache shares with its resolver thread.
struct CNSCashe::Shared {
    std::mutex lock; // also guards the cache's entries and indexes
    std::condition_variable idle;
    std::deque<NetAddress> queue;
    // An address stays here until its answer is kept, so asking for it repeatedly queues it once.
    std::unordered_set<NetAddress, NetAddressHash> pending; // queued or being looked up
    std::vector<NetAddress> looked;
    std::function<void()> tell;
    bool background = false;
    bool stopping = false;
    bool woken = false; // a wake-up is on its way to the resolver thread, which has not taken the queue
    // Made before the thread starts and freed after it has ended; the thread alone uses it in between,
    // but for Wake.
    std::unique_ptr<platform::ReverseLookups> lookups;
    std::thread thread;
};

namespace {

struct Answer {
    NetAddress address;
    bool found;
    std::string name;
};

} // namespace

void CNSCashe::RunResolver() {
    platform::NameCurrentThread("resolver");
    Shared& s = *m_shared;
    platform::ReverseLookups& lookups = *s.lookups;
    std::vector<Answer> answered; // filled by the callbacks, inside Wait
    std::vector<NetAddress> asked;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.lock);
            // Tested before the answers are stored, so those gathered in the last Wait are dropped
            // once stopping is set.
            if (s.stopping)
                return;
            // Keeping the name and leaving the pending set happen under one hold of the lock, so
            // LookUp can't find the address neither known nor pending and queue it a second time.
            for (const Answer& a : answered) {
                Keep(a.address, a.found, a.name);
                s.pending.erase(a.address);
                s.looked.push_back(a.address);
            }
            // Taking the queue and clearing the flag belong together: an address queued after this
            // finds woken false and sends a new wake-up.
            asked.assign(s.queue.begin(), s.queue.end());
            s.queue.clear();
            s.woken = false;
            if (!answered.empty()) {
                s.idle.notify_all();
                // The callback is copied and called without the lock, so it may itself call
                // TakeLookedUp, which locks the same mutex.
                std::function<void()> tell = s.tell;
                hold.unlock();
                answered.clear();
                if (tell)
                    tell();
            }
        }
        // Asked outside the lock: the hosts file is read here.
        for (const NetAddress& address : asked)
            lookups.Ask(address.bytes, !address.IsV4(),
                        [&answered, address](bool found, const std::string& name) {
                            answered.push_back({address, found, name});
                        });
        // The callbacks captured their addresses by value, so the list can be emptied before the
        // answers come.
        asked.clear();
        lookups.Wait(-1);
    }
}

CNSCashe::CNSCashe() : m_shared(std::make_unique<Shared>()) {}

CNSCashe::~CNSCashe() {
    // The thread must end first, since it adds entries through Keep.
    StopLookingUp();
    Entry* e = m_first.load();
    while (e) {
        Entry* next = e->next;
        delete[] e->name;
        delete e;
        e = next;
    }
    // These names have no list entry, so the index is their only owner; m_index merely points into
    // the list freed above.
    for (auto& [address, name] : m_index6)
        delete[] name;
}

void CNSCashe::LookUpInBackground(std::function<void()> looked) {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    // A second call changes nothing: the first callback stays.
    if (m_shared->background)
        return;
    m_shared->background = true;
    m_shared->tell = std::move(looked);
    m_shared->lookups = std::make_unique<platform::ReverseLookups>();
    m_shared->thread = std::thread(&CNSCashe::RunResolver, this);
}

void CNSCashe::StopLookingUp() {
    Shared& s = *m_shared;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.stopping = true;
        s.queue.clear();
        // Emptying the set also releases anyone in WaitForLookups, which then returns true
        // although these lookups were dropped.
        s.pending.clear();
    }
    s.idle.notify_all();
    // True when background lookups were never started or the thread was already joined, so the
    // destructor may follow an explicit stop.
    if (!s.thread.joinable())
        return;
    s.lookups->Wake();
    // Joined without the lock, because the thread has to take it to see stopping.
    s.thread.join();
    s.lookups.reset(); // cancels the system resolver's lookups still running
}

std::vector<NetAddress> CNSCashe::TakeLookedUp() {
    std::lock_guard<std::mutex> hold(m_shared->lock);
    std::vector<NetAddress> looked;
    looked.swap(m_shared->looked);
    return looked;
}

bool CNSCashe::WaitForLookups(DWORD milliseconds) {
    std::unique_lock<std::mutex> hold(m_shared->lock);
    // With nothing pending this returns true at once, also when lookups aren't in the background.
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
        // Released for the lookup, which can take seconds, so that FindName on another thread
        // isn't held up.
        hold.unlock();
        std::string name;
        bool found = LookUpName(address, &name);
        hold.lock();
        return Keep(address, found, name);
    }
    // Nothing takes the queue after the stop; an address added now would stay pending for good.
    if (s.stopping)
        return AddressText(address);
    bool wake = false;
    if (s.pending.insert(address).second) {
        s.queue.push_back(address);
        // If three new addresses arrive before the queue is taken, the first finds woken false and
        // wakes the thread; the other two only join the queue.
        wake = !s.woken; // one wake-up until the resolver takes the queue
        s.woken = true;
    }
    hold.unlock();
    if (wake)
        s.lookups->Wake();
    return AddressText(address);
}

// With the lock held. A failed lookup is kept too: the address is never looked up again.
const char* CNSCashe::Keep(const NetAddress& address, bool found, const std::string& hostName) {
    // The text kept first stays, since callers may already hold its pointer.
    if (const char* known = FindLocked(address))
        return known;
    char* name;
    if (found) {
        name = new char[hostName.size() + 2];
        std::memcpy(name, hostName.c_str(), hostName.size() + 1);
    } else if (address.IsV4()) {
        name = new char[kDottedSize];
        // The longest dotted text has 15 characters, which with the terminator fills the 16 bytes
        // exactly.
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
    // The entry is complete and linked to the old head before this store, which pairs with the
    // acquire load in First, so a reader walking the list without the lock sees whole entries.
    m_first.store(entry, std::memory_order_release);
    m_index[entry->address] = entry;
    return name;
}

// The caller holds the lock; null means no lookup of the address has been kept.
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
