#include "monitor/engine/dns_answers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace dns {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr int kMostJumps = 32;            // compression pointers followed for one name
constexpr std::size_t kMostRecords = 256; // answer records looked at in one message
constexpr WORD kTypeA = 1, kTypeCname = 5, kTypeAaaa = 28, kClassIn = 1;

class Reader {
public:
    Reader(const BYTE* message, std::size_t size) : m_data(message), m_size(size) {}

    bool Word(std::size_t at, WORD* out) const {
        if (at > m_size || m_size - at < 2)
            return false;
        *out = static_cast<WORD>(m_data[at] << 8 | m_data[at + 1]);
        return true;
    }

    // Reads the name at `at` into `out` (lower case: names compare without case) and sets `next` to the
    // byte after it where it stands (after its first pointer if it has one).
    bool Name(std::size_t at, std::string* out, std::size_t* next) const {
        out->clear();
        int jumps = 0;
        bool jumped = false;
        std::size_t wire = 1; // the terminating zero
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
            if (m_size - at - 1 < length)
                return false;
            wire += length + 1u;
            if (wire > kLongestName + 1)
                return false;
            if (!out->empty())
                out->push_back('.');
            for (std::size_t i = 1; i <= length; ++i)
                Append(out, m_data[at + i]);
            if (out->size() > 4 * kLongestName)
                return false;
            at += length + 1u;
        }
    }

    const BYTE* At(std::size_t at) const { return m_data + at; }
    std::size_t Size() const { return m_size; }

private:
    static void Append(std::string* out, BYTE b) {
        if (b <= 0x20 || b >= 0x7F || b == '.' || b == '\\') {
            const char escaped[] = {'\\', static_cast<char>('0' + b / 100),
                                    static_cast<char>('0' + b / 10 % 10), static_cast<char>('0' + b % 10)};
            out->append(escaped, sizeof escaped);
        } else {
            out->push_back(static_cast<char>(std::tolower(b)));
        }
    }

    const BYTE* m_data;
    std::size_t m_size;
};

struct Record {
    std::string owner;
    WORD type;
    std::string target; // CNAME
    NetAddress address; // A, AAAA
};

} // namespace

std::vector<Answer> DecodeResponse(const BYTE* message, std::size_t size) {
    std::vector<Answer> answers;
    Reader r(message, size);
    WORD flags = 0, questions = 0, answerCount = 0;
    if (!message || size < kHeaderSize || !r.Word(2, &flags) || !r.Word(4, &questions) ||
        !r.Word(6, &answerCount))
        return answers;
    if (!(flags & 0x8000) || (flags & 0x000F) != 0 || questions == 0 || answerCount == 0)
        return answers; // a query, or an error answer
    std::string asked;
    std::size_t at = kHeaderSize;
    for (WORD q = 0; q < questions; ++q) {
        std::string name;
        std::size_t next = 0;
        if (!r.Name(at, &name, &next) || next > size || size - next < 4)
            return answers;
        if (q == 0)
            asked = name;
        at = next + 4; // type and class
    }

    std::vector<Record> records;
    for (WORD i = 0; i < answerCount && records.size() < kMostRecords; ++i) {
        Record rec;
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
        records.push_back(std::move(rec));
    }

    // The names reached from the question through CNAMEs, in any order of the records.
    std::vector<std::string> chain{asked};
    for (bool grew = true; grew && chain.size() <= records.size();) {
        grew = false;
        for (const Record& rec : records)
            if (rec.type == kTypeCname && std::find(chain.begin(), chain.end(), rec.owner) != chain.end() &&
                std::find(chain.begin(), chain.end(), rec.target) == chain.end()) {
                chain.push_back(rec.target);
                grew = true;
            }
    }
    for (const Record& rec : records)
        if (rec.type != kTypeCname && std::find(chain.begin(), chain.end(), rec.owner) != chain.end())
            answers.push_back({rec.address, asked});
    return answers;
}

void AnswerNames::Learn(const BYTE* message, std::size_t size) {
    for (const Answer& a : DecodeResponse(message, size))
        Add(a.address, a.name);
}

std::size_t AnswerNames::EntryBytes(const Answer& a) {
    // A list node (two links and the entry), the name's own buffer past the short-string one, and an
    // index node with its bucket.
    std::size_t name = a.name.capacity() > 15 ? a.name.capacity() + 1 : 0;
    return sizeof(Answer) + 2 * sizeof(void*) + name + sizeof(NetAddress) + 3 * sizeof(void*) + sizeof(void*);
}

void AnswerNames::Add(const NetAddress& address, const std::string& name) {
    if (auto it = m_index.find(address); it != m_index.end()) {
        m_bytes -= EntryBytes(*it->second);
        m_order.erase(it->second);
        m_index.erase(it);
    }
    m_order.push_front({address, name});
    m_index[address] = m_order.begin();
    m_bytes += EntryBytes(m_order.front());
    while (m_order.size() > m_capacity) {
        m_bytes -= EntryBytes(m_order.back());
        m_index.erase(m_order.back().address);
        m_order.pop_back();
    }
    m_peakBytes = std::max(m_peakBytes, m_bytes);
}

const char* AnswerNames::Find(const NetAddress& address) const {
    auto it = m_index.find(address);
    return it == m_index.end() ? nullptr : it->second->name.c_str();
}

void AnswerNames::Clear() {
    m_order.clear();
    m_index.clear();
    m_bytes = 0;
}

std::vector<Answer> AnswerNames::Entries() const {
    return {m_order.begin(), m_order.end()};
}

} // namespace dns
