// Names from the DNS answers the monitor sees: a response's A and AAAA records, reached from the question
// through its CNAME chain, give address -> the name the program asked for. The table keeps the most recent
// answer for each address, newest first, and forgets the oldest past its bound, so its memory is bounded.
//
// Threads: one at a time (the host's, where the packets are walked).
#pragma once

#include "monitor/config/net_address.h"
#include "platform/kernel/win_types.h"

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

namespace dns {

constexpr std::size_t kLongestName = 255; // text of a name, RFC 1035's limit on the wire

struct Answer {
    NetAddress address;
    std::string name; // the question's name
};

// Decodes a DNS response message of `size` bytes: the addresses its A and AAAA records (class IN) give
// for the question's name, directly or through CNAMEs. Every read is bounded by the message; a name whose
// compression pointers loop, point forward or past the end, or that grows past 255 characters, ends the
// decoding; the answers decoded before a cut or a fault are kept. Queries, and answers with an error
// code, give nothing.
std::vector<Answer> DecodeResponse(const BYTE* message, std::size_t size);

// A name as text: labels joined by dots, bytes outside printable ASCII and dots or backslashes inside a
// label written as \DDD.
class AnswerNames {
public:
    static constexpr std::size_t kDefaultCapacity = 65536;

    explicit AnswerNames(std::size_t capacity = kDefaultCapacity) : m_capacity(capacity ? capacity : 1) {}

    // Learns the answers of a response message (a UDP payload from port 53).
    void Learn(const BYTE* message, std::size_t size);
    void Add(const NetAddress& address, const std::string& name);
    // The name the latest answer gave the address, or null; valid until the next Learn, Add or Clear.
    const char* Find(const NetAddress& address) const;
    void Clear();

    std::size_t Size() const { return m_order.size(); }
    std::size_t Capacity() const { return m_capacity; }
    // The table's memory as allocated (nodes, names, index), and the most it has held.
    std::size_t MemoryBytes() const { return m_bytes; }
    std::size_t PeakMemoryBytes() const { return m_peakBytes; }
    // The entries newest first, for tests.
    std::vector<Answer> Entries() const;

private:
    static std::size_t EntryBytes(const Answer& a);

    std::size_t m_capacity;
    std::list<Answer> m_order; // newest first
    std::unordered_map<NetAddress, std::list<Answer>::iterator, NetAddressHash> m_index;
    std::size_t m_bytes = 0;
    std::size_t m_peakBytes = 0;
};

} // namespace dns
