/*
 * Finds host names for addresses: gethostbyaddr for IPv4, ReverseLookup6 for IPv6. Both ask the
 * backend held in g_resolver, or the system resolver when it is null. gethostbyaddr reports
 * failure through SetLastError and returns a per-thread record, which the next successful call on
 * that thread overwrites.
 */
#include "platform/net/resolver.h"

#include "platform/kernel/kernel.h"
#include "platform/net/netdb.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::atomic<ReverseResolver*> g_resolver{nullptr};

constexpr DWORD kWsaEFault = 10014;
constexpr DWORD kWsaEAfNoSupport = 10047;
constexpr DWORD kWsaHostNotFound = 11001;

// Per-thread storage of the last host record, as the sockets library keeps it.
struct HostRecord {
    // Its pointers lead into the members below, so a copied record would still point into the
    // first.
    hostent host{};
    std::string name;
    char address[4] = {};
    char* addressList[2] = {};
    char* aliases[1] = {};
};

} // namespace

bool ReverseLookup6(const BYTE* address, std::string& name) {
    // Loaded once, so a swap between the test and the call cannot turn the pointer null.
    ReverseResolver* resolver = g_resolver.load();
    return resolver ? resolver->LookupName6(address, name) : SystemReverseLookup6(address, name);
}

ReverseResolver* SetReverseResolver(ReverseResolver* resolver) {
    return g_resolver.exchange(resolver);
}

ReverseResolver* CurrentReverseResolver() {
    return g_resolver.load();
}

} // namespace platform

hostent* gethostbyaddr(const char* addr, int len, int type) {
    // Length is tested first: 2 bytes give kWsaEFault whatever the type, 16 bytes of IPv6 give
    // kWsaEAfNoSupport.
    if (!addr || len < 4) {
        SetLastError(platform::kWsaEFault);
        return nullptr;
    }
    if (type != AF_INET || len != 4) {
        SetLastError(platform::kWsaEAfNoSupport);
        return nullptr;
    }
    DWORD address;
    std::memcpy(&address, addr, 4);
    std::string name;
    platform::ReverseResolver* resolver = platform::g_resolver.load();
    bool found =
        resolver ? resolver->LookupName(address, name) : platform::SystemReverseLookup(address, name);
    if (!found) {
        SetLastError(platform::kWsaHostNotFound);
        return nullptr;
    }
    thread_local platform::HostRecord record;
    record.name = name;
    std::memcpy(record.address, addr, 4);
    record.addressList[0] = record.address;
    record.addressList[1] = nullptr;
    record.aliases[0] = nullptr;
    // Taken anew each time, since assigning the name may move its storage.
    record.host.h_name = record.name.data();
    record.host.h_aliases = record.aliases;
    record.host.h_addrtype = AF_INET;
    record.host.h_length = 4;
    record.host.h_addr_list = record.addressList;
    SetLastError(ERROR_SUCCESS);
    return &record.host;
}
