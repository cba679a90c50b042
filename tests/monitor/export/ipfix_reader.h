// A reader of IPFIX messages for the tests, written from RFC 7011's layouts: it checks the framing (lengths,
// set boundaries, padding) and decodes data records by the templates it has read, whatever fields they hold.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ipfixtest {

// One decoded datagram, its numbers in host byte order. After an error it holds only what was read
// before the fault was met, so callers look at the error first.
struct Message {
    std::uint16_t version = 0;
    std::uint16_t length = 0;
    std::uint32_t exportTime = 0;
    std::uint32_t sequence = 0;
    std::uint32_t domain = 0;
    struct Set {
        std::uint16_t id = 0;
        // Counts the set's own 4-byte header as well.
        std::uint16_t length = 0;
        std::size_t padding = 0;
    };
    std::vector<Set> sets;
    // Data records as (information element id → value bytes), with the template they came by.
    struct Record {
        std::uint16_t templateId = 0;
        // Keyed by element id, so the template's field order is not kept, and an element listed
        // twice would keep its last value.
        std::map<std::uint16_t, std::vector<std::uint8_t>> fields;
        // Reads the value as big-endian whatever its width, so reduced-size fields work too: bytes
        // 01 2C give 1 * 256 + 44 = 300. Beyond 8 bytes only the last 8 count. An element the
        // record lacks throws std::out_of_range.
        std::uint64_t Number(std::uint16_t id) const {
            std::uint64_t v = 0;
            for (std::uint8_t b : fields.at(id))
                v = v << 8 | b;
            return v;
        }
    };
    std::vector<Record> records;
};

class Reader {
public:
    using Template = std::vector<std::pair<std::uint16_t, std::uint16_t>>; // (element id, length)
    // Kept from one Read to the next, as data sets rely on templates from earlier messages. The
    // key is the template id alone, without the domain, so use one Reader per exporter.
    std::map<std::uint16_t, Template> templates;

    // Empty error when the message is well formed.
    Message Read(const std::vector<std::uint8_t>& m, std::string* error) {
        Message out;
        error->clear();
        // Neither lambda checks bounds; each use has to follow a length check. Bytes 12 83 (hex)
        // give 4739.
        auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]); };
        auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2); };
        if (m.size() < 16) {
            *error = "shorter than a message header";
            return out;
        }
        out.version = u16(0);
        out.length = u16(2);
        out.exportTime = u32(4);
        out.sequence = u32(8);
        out.domain = u32(12);
        if (out.length != m.size()) {
            *error = "message length " + std::to_string(out.length) + " but " + std::to_string(m.size()) +
                     " bytes";
            return out;
        }
        std::size_t at = 16;
        while (at < m.size()) {
            if (m.size() - at < 4) {
                *error = "a set header cut short";
                return out;
            }
            Message::Set set{u16(at), u16(at + 2), 0};
            // A length under 4 would put the end before the set's contents, and 0 would keep the
            // loop on the same set for good.
            if (set.length < 4 || at + set.length > m.size()) {
                *error = "set length " + std::to_string(set.length) + " out of the message";
                return out;
            }
            std::size_t end = at + set.length, p = at + 4;
            if (set.id == 2) {
                while (end - p >= 4) {
                    std::uint16_t id = u16(p), count = u16(p + 2);
                    p += 4;
                    Template t;
                    for (int i = 0; i < count; ++i, p += 4) {
                        // Tested before each field, so p never passes end and the unsigned
                        // difference cannot wrap.
                        if (end - p < 4) {
                            *error = "template cut short";
                            return out;
                        }
                        t.emplace_back(u16(p), u16(p + 2));
                    }
                    // Stored at once, so a data set later in the same message can use it; a
                    // repeated template replaces the earlier one.
                    templates[id] = t;
                }
            } else if (set.id >= 256) {
                auto found = templates.find(set.id);
                if (found == templates.end()) {
                    *error = "data set of unknown template " + std::to_string(set.id);
                    return out;
                }
                std::size_t recordLength = 0;
                for (auto& f : found->second)
                    recordLength += f.second;
                // Whatever is shorter than a record is left as padding: with 40-byte records, 83
                // bytes of data give two records and 3 bytes over.
                while (end - p >= recordLength) {
                    Message::Record r;
                    r.templateId = set.id;
                    for (auto& [id, length] : found->second) {
                        r.fields[id].assign(m.begin() + static_cast<long>(p),
                                            m.begin() + static_cast<long>(p + length));
                        p += length;
                    }
                    out.records.push_back(r);
                }
            } else {
                *error = "set id " + std::to_string(set.id);
                return out;
            }
            // Taken before the loop below, which moves p up to end.
            set.padding = end - p;
            for (; p < end; ++p)
                if (m[p] != 0) {
                    *error = "padding not zero";
                    return out;
                }
            out.sets.push_back(set);
            at = end;
        }
        return out;
    }
};

} // namespace ipfixtest
