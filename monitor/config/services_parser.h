// The services table: port number and IP protocol to service name, read from a services file (lines such
// as "ftp 21/tcp"). Entries form a list, newest first, and the first match answers, so the line read last
// wins; an index keyed by port and protocol gives that same answer without walking the list.
//
// Threads: the lookup switch may be set from any thread; reading the file and the lookups are not locked and
// belong to one thread at a time (the host's).
#pragma once

#include "platform/kernel/win_types.h"

#include "monitor/config/key_hash.h"

#include <atomic>
#include <unordered_map>

class CServicesParser {
public:
    static constexpr int kPathSize = 260; // including the terminator

    struct Entry {
        WORD port;     // host byte order
        BYTE protocol; // 6 TCP, 17 UDP or 1 ICMP
        char* name;
        Entry* next;
    };

    // Loads "services" beside the executable; lookups stay off.
    CServicesParser();
    // Loads the given file (cut to kPathSize - 1 characters); lookups stay off.
    explicit CServicesParser(LPCSTR path);
    virtual ~CServicesParser();

    CServicesParser(const CServicesParser&) = delete;
    CServicesParser& operator=(const CServicesParser&) = delete;

    // Empties the table, switches lookups off and reads the file line by line: 1 when the file was read,
    // 0 when it could not be opened.
    int LoadFile();
    // Adds at most one entry for the line.
    void ParseLine(const char* line);

    // The service's name, owned by the table, or null when lookups are off or nothing matches.
    const char* FindService(WORD port, BYTE protocol) const;
    // Stores the lookup switch and returns its previous value.
    LONG SetLookupEnabled(LONG enabled) { return m_lookupEnabled.exchange(enabled); }

    LPCSTR GetPath() const { return m_path; }
    // The newest entry; the list runs to older ones through next.
    const Entry* First() const { return m_first; }

private:
    static DWORD Key(WORD port, BYTE protocol) { return (static_cast<DWORD>(port) << 8) | protocol; }
    void Clear();

    char m_path[kPathSize];
    std::atomic<LONG> m_lookupEnabled{0}; // a host may switch it from another thread
    Entry* m_first = nullptr;
    std::unordered_map<DWORD, const Entry*, KeyHash> m_index; // newest entry of each port and protocol
};
