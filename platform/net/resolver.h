// Where reverse lookups go: the system resolver, or a backend that a test installs so that it does not
// depend on the network. These lookups block their caller; reverse_lookups.h has those that do not.
#pragma once

#include "platform/kernel/win_types.h"

#include <map>
#include <mutex>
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

// A test backend: answers from a table, counts the lookups of each address, and can be told to fail.
class FakeReverseResolver : public ReverseResolver {
public:
    void AddName(DWORD addressNetOrder, const std::string& name);
    void SetFailAll(bool fail);
    int LookupCount(DWORD addressNetOrder) const;
    int TotalLookups() const;
    bool LookupName(DWORD addressNetOrder, std::string& name) override;

private:
    mutable std::mutex m_lock;
    std::map<DWORD, std::string> m_names;
    std::map<DWORD, int> m_counts;
    int m_total = 0;
    bool m_failAll = false;
};

} // namespace platform
