// The reverse name cache: an IPv4 address to display text, the host name found by a reverse lookup or the
// dotted address. Each answer is kept for the life of the cache, so an address costs at most one lookup.
// Entries form a list, newest first; an index by address answers without walking it.
//
// Threads: the lookup switch may be set from any thread; the entries are not locked, so Resolve, FindName
// and the list belong to one thread at a time (the host's).
#pragma once

#include "platform/kernel/win_types.h"

#include "monitor/config/key_hash.h"
#include "monitor/config/net_address.h"

#include <atomic>
#include <unordered_map>

class CNSCashe {
public:
    struct Entry {
        DWORD address; // network byte order
        char* name;
        Entry* next;
    };

    // Empty, with lookups off.
    CNSCashe() = default;
    virtual ~CNSCashe();

    CNSCashe(const CNSCashe&) = delete;
    CNSCashe& operator=(const CNSCashe&) = delete;

    // The display text of the address, never null. With lookups off it is the dotted text from the
    // sockets library, valid until the calling thread's next conversion, and nothing is kept; with lookups
    // on the text is kept, valid while the cache lives, and a new address blocks for one reverse lookup.
    const char* Resolve(DWORD address);
    // Either family: an IPv4 address as above; an IPv6 address as its RFC 5952 text, valid until the
    // calling thread's next conversion.
    const char* Resolve(const NetAddress& address);
    // The kept text of the address, or null; never looks up, whatever the switch.
    const char* FindName(DWORD address) const;
    // Stores the lookup switch (a host may set it from another thread) and returns its previous value.
    LONG SetResolveEnabled(LONG enabled) { return m_resolveEnabled.exchange(enabled); }

    // The newest entry; the list runs to older ones through next.
    const Entry* First() const { return m_first; }

private:
    Entry* m_first = nullptr;
    std::atomic<LONG> m_resolveEnabled{0};
    std::unordered_map<DWORD, const Entry*, KeyHash> m_index;
};
