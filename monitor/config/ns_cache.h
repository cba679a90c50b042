// The reverse name cache: an address to display text, the host name found by a reverse lookup or the
// address text. Each answer is kept for the life of the cache, so an address costs at most one lookup.
// IPv4 entries form a list, newest first; an index by address answers without walking it. IPv6 entries
// are kept in an index of their own.
//
// Lookups block until the resolver answers or gives up, seconds when it cannot be reached. A host whose
// thread must not wait (the monitor's window) asks for lookups in the background: a new address then
// answers with its address text at once, the lookup runs on the cache's resolver thread beside the others
// asked for, and the host is told when a name is known. The cache's end (or StopLookingUp) cancels the
// system resolver's lookups still running and waits for the thread, so no lookup outlives the cache; a
// test backend's lookup (platform::SetReverseResolver) blocks, and is waited for.
//
// Threads: the lookup switch may be set from any thread. Resolve, LookUpInBackground, StopLookingUp and
// the destructor belong to one thread at a time (the host's); the entries are locked, so the resolver
// thread adds them while FindName and Resolve read, and an entry once published is never changed or
// freed before the cache. The resolver thread calls the host's `looked` callback, and nothing else of
// the host.
#pragma once

#include "platform/kernel/win_types.h"

#include "monitor/address/net_address.h"
#include "monitor/config/key_hash.h"

#include <atomic>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class CNSCashe {
public:
    struct Entry {
        DWORD address; // network byte order
        char* name;
        Entry* next;
    };

    // Empty, with lookups off and made on the caller's thread.
    CNSCashe();
    virtual ~CNSCashe();

    CNSCashe(const CNSCashe&) = delete;
    CNSCashe& operator=(const CNSCashe&) = delete;

    // The display text of the address, never null. With lookups off it is the dotted text from the
    // sockets library, valid until the calling thread's next conversion, and nothing is kept; with lookups
    // on the text is kept, valid while the cache lives, and a new address blocks for one reverse lookup
    // (in the background: answers with the dotted text, not kept, until the lookup has ended).
    const char* Resolve(DWORD address);
    // Either family: an IPv4 address as above; an IPv6 address likewise with its RFC 5952 text, valid
    // until the calling thread's next conversion when not kept.
    const char* Resolve(const NetAddress& address);
    // The kept text of the address, or null; never looks up, whatever the switch.
    const char* FindName(DWORD address) const;
    const char* FindName(const NetAddress& address) const;
    // Stores the lookup switch (a host may set it from another thread) and returns its previous value.
    LONG SetResolveEnabled(LONG enabled) { return m_resolveEnabled.exchange(enabled); }
    LONG ResolveEnabled() const { return m_resolveEnabled.load(std::memory_order_relaxed); }

    // From now on lookups run on the resolver thread; `looked` is called there once lookups have ended
    // and their names are kept, once for those that end together (the host posts itself a note; it must
    // not block). Call once, before the first Resolve.
    void LookUpInBackground(std::function<void()> looked);
    // Ends the background lookups: those still running are dropped (nothing is kept of them and the host
    // is not told), and the resolver thread has ended when this returns, so `looked` is never called
    // again. Addresses not yet known answer with their address text from then on.
    void StopLookingUp();
    // The addresses whose background lookups have ended since the last call, their names now kept.
    std::vector<NetAddress> TakeLookedUp();
    // Waits up to `milliseconds` for the background lookups asked for so far; whether they all ended.
    bool WaitForLookups(DWORD milliseconds);

    // The newest IPv4 entry; the list runs to older ones through next.
    const Entry* First() const { return m_first.load(std::memory_order_acquire); }

private:
    struct Shared;

    void RunResolver();
    const char* LookUp(const NetAddress& address);
    const char* Keep(const NetAddress& address, bool found, const std::string& name);
    const char* FindLocked(const NetAddress& address) const;

    std::atomic<Entry*> m_first{nullptr};
    std::atomic<LONG> m_resolveEnabled{0};
    std::unordered_map<DWORD, const Entry*, KeyHash> m_index;
    std::unordered_map<NetAddress, char*, NetAddressHash> m_index6;
    std::unique_ptr<Shared> m_shared; // with the resolver thread
};
