#include "monitor/config/ns_cache.h"

#include "platform/net/netdb.h"

#include <cstring>

namespace {

constexpr std::size_t kDottedSize = 16; // "255.255.255.255" and its terminator

char* DottedText(DWORD address) {
    in_addr in{};
    in.S_un.S_addr = address;
    return inet_ntoa(in);
}

} // namespace

CNSCashe::~CNSCashe() {
    while (m_first) {
        Entry* next = m_first->next;
        delete[] m_first->name;
        delete m_first;
        m_first = next;
    }
}

const char* CNSCashe::Resolve(DWORD address) {
    if (m_resolveEnabled.load(std::memory_order_relaxed) == 0)
        return DottedText(address);
    if (const char* known = FindName(address))
        return known;

    char* name;
    char addressBytes[4];
    std::memcpy(addressBytes, &address, 4);
    if (hostent* host = gethostbyaddr(addressBytes, 4, AF_INET); host && host->h_name) {
        std::size_t len = std::strlen(host->h_name);
        name = new char[len + 2];
        std::memcpy(name, host->h_name, len + 1);
    } else {
        // A failed lookup is kept too: the address is never looked up again.
        name = new char[kDottedSize];
        std::strncpy(name, DottedText(address), kDottedSize - 1);
        name[kDottedSize - 1] = '\0';
    }
    auto* entry = new Entry{address, name, m_first};
    m_first = entry;
    m_index[address] = entry;
    return name;
}

const char* CNSCashe::Resolve(const NetAddress& address) {
    if (address.IsV4())
        return Resolve(address.V4Address());
    thread_local char text[NetAddress::kTextSize];
    return address.Format(text);
}

const char* CNSCashe::FindName(DWORD address) const {
    auto it = m_index.find(address);
    return it == m_index.end() ? nullptr : it->second->name;
}
