// Where reverse lookups go: the system resolver, or a backend that a test installs so that it does not
// depend on the network. These lookups block their caller; reverse_lookups.h has those that do not.
//
// Threads: any thread may look up, several at once (gethostbyaddr, ReverseLookup6, a name cache's resolver
// thread), so a backend answers from several threads at once and guards what it keeps. The backend is one
// atomic pointer, read once a lookup: SetReverseResolver may be called from any thread, and the caller keeps
// the old backend alive until no lookup that began before the swap can still be inside it.
#pragma once

#include "platform/kernel/win_types.h"

#include <string>

namespace platform {

class ReverseResolver {
public:
    virtual ~ReverseResolver() = default;
    // The host name of an IPv4 address (network byte order); false when it has none.
    virtual bool LookupName(DWORD addressNetOrder, std::string& name) = 0;
    // The host name of an IPv6 address (16 bytes); false when it has none. A backend that answers for
    // IPv4 alone keeps this one.
    virtual bool LookupName6(const BYTE* address, std::string& name) {
        (void)address;
        (void)name;
        return false;
    }
};

// The system resolver (hosts file, DNS, as the system is set up). Blocks until it answers or gives up; no
// lookup of it outlives the call.
bool SystemReverseLookup(DWORD addressNetOrder, std::string& name);

bool SystemReverseLookup6(const BYTE* address, std::string& name);
// An IPv6 reverse lookup through the installed backend (the system resolver when none is).
bool ReverseLookup6(const BYTE* address, std::string& name);

// Installs the backend of every later lookup; null restores the system resolver. Returns the previous one.
ReverseResolver* SetReverseResolver(ReverseResolver* resolver);
// The backend installed, or null for the system resolver.
ReverseResolver* CurrentReverseResolver();

} // namespace platform
