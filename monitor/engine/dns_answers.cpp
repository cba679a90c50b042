#include "monitor/engine/dns_answers.h"

#include "monitor/engine/flow_index.h"
#include "platform/kernel/big_endian.h"

#include <algorithm>
#include <cstring>

namespace dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kMostJumps = 32;           // compression pointers followed for one name
constexpr std::size_t kMostRecords = 32; // address and CNAME records looked at in one message
constexpr WORD kTypeA = 1, kTypeCname = 5, kTypeAaaa = 28, kClassIn = 1;

inline BYTE Lower(BYTE b) {
    return static_cast<BYTE>(b + (static_cast<unsigned>(b - 'A') < 26u ? 32 : 0));
}

// A name where it stands in the message, checked once: names are compared and written from there, in
// place, so that a message's names are never copied. `start` is its first label after the pointers it
// begins with; two names with the same start are the same name.
struct Name {
    std::uint32_t start;
};

class Reader {
public:
    Reader(const BYTE* message, std::size_t size) : m_data(message), m_size(size) {}

    bool Word(std::size_t at, WORD* out) const {
        if (at > m_size || m_size - at < 2)
            return false;
        *out = platform::LoadBe16(m_data + at);
        return true;
    }

    // Checks the name at `at` and sets `next` to the byte after it where it stands (after its first
    // pointer if it has one). Pointers only go backwards, at most kMostJumps of them, and the name stays
    // within 255 bytes: a name that passes can be walked again from its start without checks.
    bool ReadName(std::size_t at, Name* out, std::size_t* next) const {
        int jumps = 0;
        bool jumped = false, started = false;
        std::size_t length = 0;
        for (;;) {
            if (at >= m_size)
                return false;
            BYTE label = m_data[at];
            if ((label & 0xC0) == 0xC0) {
                if (at + 1 >= m_size)
                    return false;
                std::size_t target = platform::LoadBe16(m_data + at) & 0x3FFFu;
                // Only backwards, and not too often: a pointer loop or a chain of them ends here.
                if (target >= at || ++jumps > kMostJumps)
                    return false;
                if (!jumped)
                    *next = at + 2;
                jumped = true;
                at = target;
                continue;
            }
            if (label & 0xC0)
                return false; // extended and reserved label types
            if (!started) {
                out->start = static_cast<std::uint32_t>(at);
                started = true;
            }
            if (label == 0) {
                if (!jumped)
                    *next = at + 1;
                return true;
            }
            if (m_size - at - 1 < label || length + label + 2u > kLongestName)
                return false;
            length += label + 1u;
            at += label + 1u;
        }
    }

    // Follows the pointers at `at` to the next label of a name that ReadName passed.
    std::size_t Label(std::size_t at) const {
        while ((m_data[at] & 0xC0) == 0xC0)
            at = platform::LoadBe16(m_data + at) & 0x3FFFu;
        return at;
    }

    bool Same(Name a, Name b) const {
        std::size_t x = a.start, y = b.start;
        for (;;) {
            if (x == y)
                return true; // the rest is shared
            BYTE length = m_data[x];
            if (length != m_data[y])
                return false;
            if (length == 0)
                return true;
            for (std::size_t i = 1; i <= length; ++i)
                if (Lower(m_data[x + i]) != Lower(m_data[y + i]))
                    return false;
            x = Label(x + length + 1);
            y = Label(y + length + 1);
        }
    }

    // The name's text: labels in lower case joined by dots, into kLongestText characters and a
    // terminator; its length.
    std::size_t Text(Name name, char* out) const {
        std::size_t n = 0;
        for (std::size_t at = name.start; BYTE length = m_data[at];) {
            if (n)
                out[n++] = '.';
            for (std::size_t i = 1; i <= length; ++i) {
                BYTE b = Lower(m_data[at + i]);
                if (b <= 0x20 || b >= 0x7F || b == '.' || b == '\\') {
                    out[n++] = '\\';
                    out[n++] = static_cast<char>('0' + b / 100);
                    out[n++] = static_cast<char>('0' + b / 10 % 10);
                    out[n++] = static_cast<char>('0' + b % 10);
                } else {
                    out[n++] = static_cast<char>(b);
                }
            }
            at = Label(at + length + 1);
        }
        out[n] = '\0';
        return n;
    }

    const BYTE* At(std::size_t at) const { return m_data + at; }

private:
    const BYTE* m_data;
    std::size_t m_size;
};

// Trivial, so that the records' array costs nothing until used.
struct Record {
    Name owner;
    Name target;        // CNAME
    std::uint32_t data; // A, AAAA: where the address is
    WORD type;
};

} // namespace

void DecodeResponse(const BYTE* message, std::size_t size,
                    void (*found)(void* context, const NetAddress& address, const char* name,
                                  std::size_t length),
                    void* context) {
    Reader r(message, size);
    WORD flags = 0, questions = 0, answerCount = 0;
    if (!message || size < kHeaderSize || !r.Word(2, &flags) || !r.Word(4, &questions) ||
        !r.Word(6, &answerCount))
        return;
    if (!(flags & 0x8000) || (flags & 0x000F) != 0 || questions == 0 || answerCount == 0)
        return; // a query, or an error answer
    Name asked{};
    std::size_t at = kHeaderSize;
    for (WORD q = 0; q < questions; ++q) {
        Name name{};
        std::size_t next = 0;
        if (!r.ReadName(at, &name, &next) || next > size || size - next < 4)
            return;
        if (q == 0)
            asked = name;
        at = next + 4; // type and class
    }

    Record records[kMostRecords];
    std::size_t count = 0;
    for (WORD i = 0; i < answerCount && count < kMostRecords; ++i) {
        Record& rec = records[count];
        std::size_t next = 0;
        WORD type = 0, cls = 0, length = 0;
        if (!r.ReadName(at, &rec.owner, &next) || !r.Word(next, &type) || !r.Word(next + 2, &cls) ||
            !r.Word(next + 8, &length))
            break;
        std::size_t data = next + 10;
        if (data > size || size - data < length)
            break; // cut short: what was decoded before stands
        at = data + length;
        rec.type = type;
        rec.data = static_cast<std::uint32_t>(data);
        if (cls != kClassIn)
            continue;
        if (type == kTypeCname) {
            std::size_t after = 0;
            // The target must lie inside its record's data.
            Reader inRecord(message, data + length);
            if (!inRecord.ReadName(data, &rec.target, &after))
                continue;
        } else if (!(type == kTypeA && length == 4) && !(type == kTypeAaaa && length == 16)) {
            continue;
        }
        ++count;
    }

    // The names reached from the question through CNAMEs, in any order of the records.
    Name chain[kMostRecords + 1] = {asked};
    std::size_t links = 1;
    auto inChain = [&](Name name) {
        for (std::size_t i = 0; i < links; ++i)
            if (r.Same(chain[i], name))
                return true;
        return false;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < count; ++i)
            if (records[i].type == kTypeCname && inChain(records[i].owner) && !inChain(records[i].target)) {
                chain[links++] = records[i].target;
                grew = true;
            }
    }
    char text[kLongestText + 1];
    std::size_t textLength = SIZE_MAX;
    for (std::size_t i = 0; i < count; ++i) {
        const Record& rec = records[i];
        if (rec.type == kTypeCname || !inChain(rec.owner))
            continue;
        if (textLength == SIZE_MAX)
            textLength = r.Text(asked, text);
        NetAddress address;
        if (rec.type == kTypeA) {
            DWORD v;
            std::memcpy(&v, r.At(rec.data), 4);
            address = NetAddress::V4(v);
        } else {
            address = NetAddress::V6(r.At(rec.data));
        }
        found(context, address, text, textLength);
    }
}

std::vector<Answer> DecodeResponse(const BYTE* message, std::size_t size) {
    std::vector<Answer> answers;
    DecodeResponse(
        message, size,
        [](void* context, const NetAddress& address, const char* name, std::size_t length) {
            static_cast<std::vector<Answer>*>(context)->push_back({address, std::string(name, length)});
        },
        &answers);
    return answers;
}

std::size_t AnswerNames::Ring::Place(std::size_t need, std::size_t bound, std::size_t* pad) {
    if (head + need > bytes.size() && bytes.size() < bound) {
        std::size_t size = std::max(bytes.size() * 2, kFirstRingBytes);
        while (size < head + need && size < bound)
            size *= 2;
        bytes.resize(std::min(size, bound));
    }
    std::size_t at = head & (bytes.size() - 1);
    *pad = at + need > bytes.size() ? bytes.size() - at : 0;
    return at;
}

namespace {

constexpr std::uint32_t kSkip = 0xFFFFFFFF; // a waiting message's length: the rest of the ring is unused

std::size_t Aligned(std::size_t bytes) {
    return (bytes + 3) & ~std::size_t{3};
}

} // namespace

void AnswerNames::Learn(const BYTE* message, std::size_t size) {
    if (!message || !size)
        return;
    if (size > kFirstRingBytes / 2) { // rare (UDP answers seldom pass 1232 bytes): decoded at once
        DecodeWaiting();              // after the older ones
        DecodeResponse(message, size, &AnswerNames::Found, this);
        ++m_kept;
        ++m_decoded;
        return;
    }
    std::size_t need = Aligned(4 + size), pad = 0, before = m_waiting.bytes.size();
    std::size_t at = m_waiting.Place(need, m_waitingBytes, &pad);
    if (m_waiting.bytes.size() != before)
        m_peakBytes = std::max(m_peakBytes, MemoryBytes());
    while (m_waiting.Free() < pad + need)
        LetGoOfOldestWaiting(false);
    if (pad) {
        std::memcpy(m_waiting.At(m_waiting.head), &kSkip, 4); // a pad is a multiple of 4 bytes
        m_waiting.head += pad;
        at = 0;
    }
    std::uint32_t length = static_cast<std::uint32_t>(size);
    char* to = &m_waiting.bytes[at];
    std::memcpy(to, &length, 4);
    std::memcpy(to + 4, message, size);
    m_waiting.head += need;
    ++m_kept;
}

void AnswerNames::Found(void* table, const NetAddress& address, const char* name, std::size_t length) {
    static_cast<AnswerNames*>(table)->Add(address, name, length);
}

void AnswerNames::LetGoOfOldestWaiting(bool decode) {
    std::uint32_t length;
    std::memcpy(&length, m_waiting.At(m_waiting.tail), 4);
    if (length == kSkip) {
        m_waiting.tail += m_waiting.bytes.size() - (m_waiting.tail & (m_waiting.bytes.size() - 1));
        return;
    }
    if (decode) {
        DecodeResponse(reinterpret_cast<const BYTE*>(m_waiting.At(m_waiting.tail)) + 4, length,
                       &AnswerNames::Found, this);
        ++m_decoded;
    } else {
        ++m_dropped;
    }
    m_waiting.tail += Aligned(4 + length);
}

void AnswerNames::DecodeWaiting() {
    while (m_waiting.tail != m_waiting.head)
        LetGoOfOldestWaiting(true);
}

std::size_t AnswerNames::MemoryBytes() const {
    return m_slots.capacity() * sizeof(Slot) + m_names.bytes.capacity() +
           m_buckets.capacity() * sizeof(Bucket) + m_waiting.bytes.capacity();
}

std::uint32_t AnswerNames::Lookup(const NetAddress& address, std::uint32_t hash) const {
    if (m_buckets.empty())
        return 0;
    for (std::size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
        const Bucket& b = m_buckets[i];
        if (!b.slot || (b.hash == hash && m_slots[b.slot - 1].address == address))
            return b.slot;
    }
}

void AnswerNames::Index(std::uint32_t hash, std::uint32_t slot) {
    if ((m_live + 1) * 2 > m_buckets.size()) {
        std::vector<Bucket> old = std::move(m_buckets);
        m_buckets.assign(old.empty() ? 64 : old.size() * 2, Bucket{});
        m_mask = m_buckets.size() - 1;
        for (const Bucket& b : old)
            if (b.slot) {
                std::size_t i = b.hash & m_mask;
                while (m_buckets[i].slot)
                    i = (i + 1) & m_mask;
                m_buckets[i] = b;
            }
    }
    std::size_t i = hash & m_mask;
    while (m_buckets[i].slot)
        i = (i + 1) & m_mask;
    m_buckets[i] = {hash, slot};
}

void AnswerNames::Unindex(std::uint32_t hash, std::uint32_t slot) {
    std::size_t hole = hash & m_mask;
    while (m_buckets[hole].slot != slot)
        hole = (hole + 1) & m_mask;
    for (std::size_t j = (hole + 1) & m_mask; m_buckets[j].slot; j = (j + 1) & m_mask) {
        if (!ReachedPastHole(m_buckets[j].hash & m_mask, hole, j)) {
            m_buckets[hole] = m_buckets[j];
            hole = j;
        }
    }
    m_buckets[hole] = Bucket{};
}

void AnswerNames::EvictOldest() {
    Slot& old = m_slots[m_first];
    if (old.live) {
        Unindex(old.hash, static_cast<std::uint32_t>(m_first + 1));
        --m_live;
    }
    if (++m_first == m_slots.size())
        m_first = 0;
    --m_count;
    m_names.tail = m_count ? m_slots[m_first].nameAt : m_names.head;
}

void AnswerNames::Add(const NetAddress& address, const char* name, std::size_t length) {
    if (length + 1 > kFirstRingBytes / 2)
        return; // longer than any name's text
    std::uint32_t hash = Hash(address);
    if (std::uint32_t known = Lookup(address, hash)) {
        Slot& old = m_slots[known - 1];
        if (known - 1 == m_newest && old.length == length &&
            std::memcmp(m_names.At(old.nameAt), name, length) == 0)
            return;       // already the newest, with this name
        old.live = false; // the answer moves to the front
        Unindex(hash, known);
        --m_live;
    }
    std::size_t need = length + 1, pad = 0;
    m_names.Place(need, m_nameBytes, &pad);
    while (m_count && (m_count == m_capacity || m_names.Free() < pad + need))
        EvictOldest();

    // The entries' ring grows until its bound as well, while it has not come round.
    std::size_t slot = m_first + m_count;
    if (slot == m_slots.size() && m_slots.size() < m_capacity)
        m_slots.emplace_back();
    else if (slot >= m_slots.size())
        slot -= m_slots.size();
    m_names.head += pad;
    Slot& s = m_slots[slot];
    s.address = address;
    s.live = true;
    s.length = static_cast<std::uint16_t>(length);
    s.hash = hash;
    s.nameAt = m_names.head;
    char* text = m_names.At(m_names.head);
    std::memcpy(text, name, length);
    text[length] = '\0';
    m_names.head += need;
    if (!m_count)
        m_names.tail = s.nameAt;
    ++m_count;
    m_newest = slot;
    Index(hash, static_cast<std::uint32_t>(slot + 1));
    ++m_live;
    m_peakBytes = std::max(m_peakBytes, MemoryBytes());
}

const char* AnswerNames::Find(const NetAddress& address) {
    DecodeWaiting();
    std::uint32_t slot = Lookup(address, Hash(address));
    return slot ? m_names.At(m_slots[slot - 1].nameAt) : nullptr;
}

std::size_t AnswerNames::Size() {
    DecodeWaiting();
    return m_live;
}

void AnswerNames::Clear() {
    std::vector<Slot>().swap(m_slots);
    std::vector<Bucket>().swap(m_buckets);
    m_names = Ring{};
    m_waiting = Ring{};
    m_mask = 0;
    m_first = m_count = m_live = m_newest = 0;
    m_peakBytes = 0;
    m_kept = m_decoded = m_dropped = 0;
}

std::vector<Answer> AnswerNames::Entries() {
    DecodeWaiting();
    std::vector<Answer> out;
    for (std::size_t i = m_count; i-- > 0;) {
        const Slot& s = m_slots[(m_first + i) % m_slots.size()];
        if (s.live)
            out.push_back({s.address, std::string(m_names.At(s.nameAt), s.length)});
    }
    return out;
}

} // namespace dns
