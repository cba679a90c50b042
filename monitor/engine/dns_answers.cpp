#include "monitor/engine/dns_answers.h"

#include <algorithm>
#include <cstring>

namespace dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kMostJumps = 32;           // compression pointers followed for one name
constexpr std::size_t kMostRecords = 32; // address and CNAME records looked at in one message
constexpr WORD kTypeA = 1, kTypeCname = 5, kTypeAaaa = 28, kClassIn = 1;

// A name as length-prefixed labels in lower case, without compression: names compare by their bytes.
struct WireName {
    BYTE bytes[kLongestName + 1];
    std::size_t length = 0;
    bool operator==(const WireName& o) const {
        return length == o.length && std::memcmp(bytes, o.bytes, length) == 0;
    }
};

BYTE Lower(BYTE b) {
    return b >= 'A' && b <= 'Z' ? static_cast<BYTE>(b + 32) : b;
}

class Reader {
public:
    Reader(const BYTE* message, std::size_t size) : m_data(message), m_size(size) {}

    bool Word(std::size_t at, WORD* out) const {
        if (at > m_size || m_size - at < 2)
            return false;
        *out = static_cast<WORD>(m_data[at] << 8 | m_data[at + 1]);
        return true;
    }

    // Reads the name at `at` and sets `next` to the byte after it where it stands (after its first pointer
    // if it has one).
    bool Name(std::size_t at, WireName* out, std::size_t* next) const {
        out->length = 0;
        int jumps = 0;
        bool jumped = false;
        for (;;) {
            if (at >= m_size)
                return false;
            BYTE length = m_data[at];
            if ((length & 0xC0) == 0xC0) {
                if (at + 1 >= m_size)
                    return false;
                std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | m_data[at + 1];
                // Only backwards, and not too often: a pointer loop or a chain of them ends here.
                if (target >= at || ++jumps > kMostJumps)
                    return false;
                if (!jumped)
                    *next = at + 2;
                jumped = true;
                at = target;
                continue;
            }
            if (length & 0xC0)
                return false; // extended and reserved label types
            if (length == 0) {
                if (!jumped)
                    *next = at + 1;
                return true;
            }
            if (m_size - at - 1 < length || out->length + length + 2u > kLongestName)
                return false;
            out->bytes[out->length++] = length;
            for (std::size_t i = 1; i <= length; ++i)
                out->bytes[out->length++] = Lower(m_data[at + i]);
            at += length + 1u;
        }
    }

    const BYTE* At(std::size_t at) const { return m_data + at; }

private:
    const BYTE* m_data;
    std::size_t m_size;
};

struct Record {
    WireName owner;
    WORD type;
    WireName target;    // CNAME
    NetAddress address; // A, AAAA
};

// The text of a name, into kLongestText characters and a terminator; its length.
std::size_t Text(const WireName& name, char* out) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < name.length;) {
        BYTE length = name.bytes[at++];
        if (n)
            out[n++] = '.';
        for (std::size_t i = 0; i < length; ++i) {
            BYTE b = name.bytes[at++];
            if (b <= 0x20 || b >= 0x7F || b == '.' || b == '\\') {
                out[n++] = '\\';
                out[n++] = static_cast<char>('0' + b / 100);
                out[n++] = static_cast<char>('0' + b / 10 % 10);
                out[n++] = static_cast<char>('0' + b % 10);
            } else {
                out[n++] = static_cast<char>(b);
            }
        }
    }
    out[n] = '\0';
    return n;
}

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
    WireName asked;
    std::size_t at = kHeaderSize;
    for (WORD q = 0; q < questions; ++q) {
        WireName name;
        std::size_t next = 0;
        if (!r.Name(at, q == 0 ? &asked : &name, &next) || next > size || size - next < 4)
            return;
        at = next + 4; // type and class
    }

    Record records[kMostRecords];
    std::size_t count = 0;
    for (WORD i = 0; i < answerCount && count < kMostRecords; ++i) {
        Record& rec = records[count];
        std::size_t next = 0;
        WORD type = 0, cls = 0, length = 0;
        if (!r.Name(at, &rec.owner, &next) || !r.Word(next, &type) || !r.Word(next + 2, &cls) ||
            !r.Word(next + 8, &length))
            break;
        std::size_t data = next + 10;
        if (data > size || size - data < length)
            break; // cut short: what was decoded before stands
        at = data + length;
        rec.type = type;
        if (cls != kClassIn)
            continue;
        if (type == kTypeA && length == 4) {
            DWORD v;
            std::memcpy(&v, r.At(data), 4);
            rec.address = NetAddress::V4(v);
        } else if (type == kTypeAaaa && length == 16) {
            rec.address = NetAddress::V6(r.At(data));
        } else if (type == kTypeCname) {
            std::size_t after = 0;
            // The target must lie inside its record's data.
            Reader inRecord(message, data + length);
            if (!inRecord.Name(data, &rec.target, &after))
                continue;
        } else {
            continue;
        }
        ++count;
    }

    // The names reached from the question through CNAMEs, in any order of the records.
    const WireName* chain[kMostRecords + 1] = {&asked};
    std::size_t links = 1;
    auto inChain = [&](const WireName& name) {
        for (std::size_t i = 0; i < links; ++i)
            if (*chain[i] == name)
                return true;
        return false;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (std::size_t i = 0; i < count; ++i)
            if (records[i].type == kTypeCname && inChain(records[i].owner) && !inChain(records[i].target)) {
                chain[links++] = &records[i].target;
                grew = true;
            }
    }
    char text[kLongestText + 1];
    std::size_t textLength = SIZE_MAX;
    for (std::size_t i = 0; i < count; ++i)
        if (records[i].type != kTypeCname && inChain(records[i].owner)) {
            if (textLength == SIZE_MAX)
                textLength = Text(asked, text);
            found(context, records[i].address, text, textLength);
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

void AnswerNames::Learn(const BYTE* message, std::size_t size) {
    DecodeResponse(
        message, size,
        [](void* context, const NetAddress& address, const char* name, std::size_t length) {
            static_cast<AnswerNames*>(context)->Add(address, name, length);
        },
        this);
}

std::size_t AnswerNames::MemoryBytes() const {
    return m_ring.capacity() * sizeof(Slot) + m_nameBytes + m_index.MemoryBytes();
}

void AnswerNames::Add(const NetAddress& address, const char* name, std::size_t length) {
    if (std::uint32_t known = m_index.Find(address)) {
        Slot& old = m_ring[known - 1];
        if (known - 1 == (m_next + m_ring.size() - 1) % m_ring.size() &&
            old.name.compare(0, std::string::npos, name, length) == 0)
            return;       // already the newest, with this name
        old.live = false; // the answer moves to the front
        m_index.Erase(address);
        --m_live;
    }
    std::size_t slot;
    if (m_ring.size() < m_capacity) {
        m_ring.emplace_back();
        slot = m_ring.size() - 1;
    } else {
        slot = m_next;
        if (m_ring[slot].live) {
            m_index.Erase(m_ring[slot].address);
            --m_live;
        }
    }
    Slot& s = m_ring[slot];
    s.address = address;
    s.live = true;
    std::size_t before = s.name.capacity();
    s.name.assign(name, length); // the slot's buffer is used again once it is large enough
    if (s.name.capacity() != before)
        m_nameBytes += (s.name.capacity() > 15 ? s.name.capacity() + 1 : 0) - (before > 15 ? before + 1 : 0);
    m_index.Insert(address, static_cast<std::uint32_t>(slot + 1));
    m_next = (slot + 1) % m_capacity;
    ++m_live;
    m_peakBytes = std::max(m_peakBytes, MemoryBytes());
}

const char* AnswerNames::Find(const NetAddress& address) const {
    std::uint32_t slot = m_index.Find(address);
    return slot ? m_ring[slot - 1].name.c_str() : nullptr;
}

void AnswerNames::Clear() {
    m_ring.clear();
    m_ring.shrink_to_fit();
    m_index.Clear();
    m_next = 0;
    m_live = 0;
    m_nameBytes = 0;
}

std::vector<Answer> AnswerNames::Entries() const {
    std::vector<Answer> out;
    for (std::size_t i = 0; i < m_ring.size(); ++i) {
        const Slot& s = m_ring[(m_next + m_ring.size() - 1 - i) % m_ring.size()];
        if (s.live)
            out.push_back({s.address, s.name});
    }
    return out;
}

} // namespace dns
