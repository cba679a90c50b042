// Names from the DNS answers the monitor sees: a response's A and AAAA records, reached from the question
// through its CNAME chain, give address -> the name the program asked for. The table keeps the most recent
// answer for each address, newest first, and forgets the oldest past its bound, so its memory is bounded.
//
// Threads: one at a time (the host's, where the packets are walked).
#pragma once

#include "monitor/config/net_address.h"
#include "monitor/engine/flow_index.h"
#include "platform/kernel/win_types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dns {

constexpr std::size_t kLongestName = 255; // a name on the wire, RFC 1035's limit
// Its text: every byte may be written as \DDD, and the dots.
constexpr std::size_t kLongestText = 4 * kLongestName + 1;

struct Answer {
    NetAddress address;
    std::string name; // the question's name
};

// Decodes a DNS response message of `size` bytes: the addresses its A and AAAA records (class IN) give
// for the question's name, directly or through CNAMEs. Every read is bounded by the message; a name whose
// compression pointers loop, point forward or past the end, or that grows past 255 bytes, ends the
// decoding; the answers decoded before a cut or a fault are kept. Queries, and answers with an error
// code, give nothing. The name is text: labels in lower case joined by dots, bytes outside printable
// ASCII and dots or backslashes inside a label written as \DDD.
std::vector<Answer> DecodeResponse(const BYTE* message, std::size_t size);
// The same without allocating: found(context, address, name, nameLength) for each address.
void DecodeResponse(const BYTE* message, std::size_t size,
                    void (*found)(void* context, const NetAddress& address, const char* name,
                                  std::size_t length),
                    void* context);

class AnswerNames {
public:
    static constexpr std::size_t kDefaultCapacity = 65536;

    explicit AnswerNames(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity ? capacity : 1) {}

    // Learns the answers of a response message (a UDP payload from port 53).
    void Learn(const BYTE* message, std::size_t size);
    void Add(const NetAddress& address, const char* name, std::size_t length);
    void Add(const NetAddress& address, const std::string& name) { Add(address, name.data(), name.size()); }
    // The name the latest answer gave the address, or null; valid until the next Learn, Add or Clear.
    const char* Find(const NetAddress& address) const;
    void Clear();

    std::size_t Size() const { return m_live; }
    std::size_t Capacity() const { return m_capacity; }
    // The table's memory as allocated (entries, names, index), and the most it has held.
    std::size_t MemoryBytes() const;
    std::size_t PeakMemoryBytes() const { return m_peakBytes; }
    // The entries newest first, for tests.
    std::vector<Answer> Entries() const;

private:
    // A ring of entries: the newest is written over the oldest once the ring is full.
    struct Slot {
        NetAddress address;
        bool live = false;
        std::string name;
    };

    std::size_t m_capacity;
    std::vector<Slot> m_ring;
    std::size_t m_next = 0; // where the next answer goes
    std::size_t m_live = 0;
    std::size_t m_nameBytes = 0;                                  // names' own buffers
    FlowIndex<NetAddress, std::uint32_t, NetAddressHash> m_index; // slot + 1
    std::size_t m_peakBytes = 0;
};

} // namespace dns
