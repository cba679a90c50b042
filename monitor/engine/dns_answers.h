// Names from the DNS answers the monitor sees: a response's A and AAAA records, reached from the question
// through its CNAME chain, give address -> the name the program asked for. The table keeps the most recent
// answer for each address, newest first, and forgets the oldest past its bound, so its memory is bounded.
//
// The packet path only keeps a copy of each response; the table decodes the ones waiting when it is next
// asked for a name. Decoding an answer costs about as much as the rest of its packet's walk, and most are
// never asked about before they would be pushed out: a capture with many answers and few new flows
// decodes few of them. What is waiting is bounded too: past its bound the oldest waiting responses are
// dropped undecoded, as the table would push their names out first.
//
// Threads: one at a time (the host's, where the packets are walked).
#pragma once

#include "monitor/address/net_address.h"
#include "platform/kernel/win_types.h"

#include <algorithm>
#include <bit>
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
    bool operator==(const Answer&) const = default;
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
    // The names' own bound: 64 bytes an entry on average before names, not entries, set the count.
    static constexpr std::size_t kDefaultNameBytes = 4 << 20;
    // The responses waiting to be decoded: a few thousand typical ones, and small enough to stay in the
    // cache the packet path works in (2 MiB made every kept answer cost a cache miss or two).
    static constexpr std::size_t kDefaultWaitingBytes = 512 << 10;

    explicit AnswerNames(std::size_t capacity = kDefaultCapacity, std::size_t nameBytes = kDefaultNameBytes,
                         std::size_t waitingBytes = kDefaultWaitingBytes)
        : m_capacity(capacity ? capacity : 1), m_nameBytes(RingBytes(nameBytes)),
          m_waitingBytes(RingBytes(waitingBytes)) {}

    // Keeps a response message (a UDP payload from port 53) until the table is next asked for a name.
    void Learn(const BYTE* message, std::size_t size);
    void Add(const NetAddress& address, const char* name, std::size_t length);
    void Add(const NetAddress& address, const std::string& name) { Add(address, name.data(), name.size()); }
    // The name the latest answer gave the address, or null; valid until the next call but Size, Capacity
    // and the memory's.
    const char* Find(const NetAddress& address);
    void Clear();

    std::size_t Size();
    std::size_t Capacity() const { return m_capacity; }
    // The table's memory as allocated (entries, names, index, waiting responses), and the most it has held.
    std::size_t MemoryBytes() const;
    std::size_t PeakMemoryBytes() const { return m_peakBytes; }
    // The entries newest first, for tests.
    std::vector<Answer> Entries();
    // Since the table was made or cleared: responses kept, decoded, and dropped undecoded while waiting.
    std::uint64_t Kept() const { return m_kept; }
    std::uint64_t Decoded() const { return m_decoded; }
    std::uint64_t DroppedUndecoded() const { return m_dropped; }

private:
    // The smallest ring; a name's text and a UDP message fit in it whole.
    static constexpr std::size_t kFirstRingBytes = 64 << 10;
    static std::size_t RingBytes(std::size_t bytes) {
        return std::bit_ceil(std::max(bytes, 2 * kFirstRingBytes));
    }

    // Entries in the order they came, in a ring; an address answered again moves to the front, its old
    // entry left dead where it stands. Names lie in a ring of bytes in the same order, each in one piece
    // with its terminator, so that the oldest entry's name is always the oldest name: making room for a
    // new entry or a new name is dropping the oldest entries, and nothing is allocated per answer.
    struct Slot {
        NetAddress address;
        bool live;
        std::uint16_t length;
        std::uint32_t hash;
        std::uint64_t nameAt; // where its name starts, counted from the first name ever written
    };
    // The index: open addressing with linear probing over (hash, entry + 1) pairs, 8 bytes each, so that
    // at the bound it is 1 MiB and a probe touches one cache line; an entry's address is read only when
    // its hash matches.
    struct Bucket {
        std::uint32_t hash;
        std::uint32_t slot; // entry + 1; 0: empty
    };
    // A ring of bytes that grows by doubling to its bound; until it is there nothing wraps, so an offset
    // counted from the first byte ever written keeps its place as it grows. Its sizes are powers of two.
    struct Ring {
        std::vector<char> bytes;
        std::uint64_t head = 0, tail = 0; // bytes ever written, and ever let go
        // Where `need` bytes in one piece go next: grows first if it may, else sets `pad`, the bytes to
        // skip to the ring's start. The caller makes room (Free) and moves the head.
        std::size_t Place(std::size_t need, std::size_t bound, std::size_t* pad);
        std::size_t Free() const { return bytes.size() - (head - tail); }
        char* At(std::uint64_t offset) { return &bytes[offset & (bytes.size() - 1)]; }
        const char* At(std::uint64_t offset) const { return &bytes[offset & (bytes.size() - 1)]; }
    };

    static std::uint32_t Hash(const NetAddress& address) {
        return static_cast<std::uint32_t>(NetAddressHash{}(address));
    }
    std::uint32_t Lookup(const NetAddress& address, std::uint32_t hash) const;
    void Index(std::uint32_t hash, std::uint32_t slot);
    void Unindex(std::uint32_t hash, std::uint32_t slot);
    void EvictOldest();
    static void Found(void* table, const NetAddress& address, const char* name, std::size_t length);
    void DecodeWaiting();
    void LetGoOfOldestWaiting(bool decode);

    std::size_t m_capacity;
    std::size_t m_nameBytes;
    std::size_t m_waitingBytes;
    std::vector<Slot> m_slots; // grows to m_capacity
    std::size_t m_first = 0;   // the oldest entry
    std::size_t m_count = 0;   // entries in the ring, live or not
    std::size_t m_live = 0;
    std::size_t m_newest = 0;
    Ring m_names;
    std::vector<Bucket> m_buckets; // a power of two, at most half full
    std::size_t m_mask = 0;
    // Responses as they came, each a 4-byte length and the message, 4-byte aligned.
    Ring m_waiting;
    std::uint64_t m_kept = 0, m_decoded = 0, m_dropped = 0;
    std::size_t m_peakBytes = 0;
};

} // namespace dns
