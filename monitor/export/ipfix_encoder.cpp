/*
 * Builds one IPFIX message at a time in memory. Add opens a message when none is open and appends
 * each record to the buffer of its family; Finish joins both buffers behind the header as data
 * sets, fills in the length, time and sequence number that Open left as zeros, and hands out a
 * view of the result. The field tables, the record length constants and the order of writes in Add
 * all describe one layout, so a change to one needs the same change in the others.
 */
#include "monitor/export/ipfix_encoder.h"

#include <algorithm>

namespace {

// Information elements of the IANA registry, with the lengths we send.
struct Field {
    std::uint16_t id;
    std::uint16_t length;
};
// The lengths add up to kRecordLengthIpv4: 4+4+2+2+1+8+8+8+8+1 = 46. The IPv6 table differs in its
// two 16-byte addresses, which gives 70.
constexpr Field kFieldsIpv4[] = {{8, 4}, {12, 4}, {7, 2},   {11, 2},  {4, 1},
                                 {1, 8}, {2, 8},  {152, 8}, {153, 8}, {136, 1}};
constexpr Field kFieldsIpv6[] = {{27, 16}, {28, 16}, {7, 2},   {11, 2},  {4, 1},
                                 {1, 8},   {2, 8},   {152, 8}, {153, 8}, {136, 1}};
// Open loops over both tables with the size of the IPv4 one, and kTemplateSetLength counts ten
// fields for each.
static_assert(std::size(kFieldsIpv4) == 10 && std::size(kFieldsIpv6) == 10);

constexpr std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

// A data set of this many bytes of records: its header, the records and zeros up to a 4-byte boundary
// (fewer than any record); none at all without records.
constexpr std::size_t SetLength(std::size_t records) {
    // One IPv4 record gives 4 + 46 = 50, padded to 52; two give 96, which needs no padding.
    return records ? Padded(IpfixEncoder::kSetHeaderLength + records) : 0;
}

void Put8(std::vector<std::uint8_t>& out, std::uint8_t v) {
    out.push_back(v);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, static_cast<std::uint16_t>(v >> 16));
    Put16(out, static_cast<std::uint16_t>(v));
}

void Put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    Put32(out, static_cast<std::uint32_t>(v >> 32));
    Put32(out, static_cast<std::uint32_t>(v));
}

void Set16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    Set16(out, at, static_cast<std::uint16_t>(v >> 16));
    Set16(out, at + 2, static_cast<std::uint16_t>(v));
}

void PutSet(std::vector<std::uint8_t>& out, std::uint16_t id, const std::vector<std::uint8_t>& records) {
    if (records.empty())
        return;
    std::size_t length = SetLength(records.size());
    Put16(out, id);
    Put16(out, static_cast<std::uint16_t>(length));
    out.insert(out.end(), records.begin(), records.end());
    // The records are already in, so this adds just the padding: for one IPv4 record 52 - 4 - 46 =
    // 2 zeros.
    out.resize(out.size() + length - IpfixEncoder::kSetHeaderLength - records.size(), 0);
}

} // namespace

// With m_max at least kSmallestMessage, a fresh message has room for a record even when it carries
// the templates, which is what lets a caller add again after Finish without checking.
IpfixEncoder::IpfixEncoder(std::uint32_t observationDomain, std::size_t maxMessageLength)
    : m_domain(observationDomain), m_max(std::max(maxMessageLength, kSmallestMessage)) {
    m_buffer.reserve(m_max);
    m_ipv4.reserve(m_max);
    m_ipv6.reserve(m_max);
}

void IpfixEncoder::Open() {
    m_buffer.clear();
    m_ipv4.clear();
    m_ipv6.clear();
    Put16(m_buffer, kVersion);
    Put16(m_buffer, 0); // length, at Finish
    Put32(m_buffer, 0); // export time, at Finish
    Put32(m_buffer, 0); // sequence number, at Finish
    Put32(m_buffer, m_domain);
    if (m_templatesDue) {
        Put16(m_buffer, kTemplateSetId);
        Put16(m_buffer, static_cast<std::uint16_t>(kTemplateSetLength));
        // The pairs hold pointers, as the arrays decay in them, so the field count has to come
        // from kFieldsIpv4 itself.
        for (auto [id, fields] :
             {std::pair{kTemplateIpv4, kFieldsIpv4}, std::pair{kTemplateIpv6, kFieldsIpv6}}) {
            Put16(m_buffer, id);
            Put16(m_buffer, static_cast<std::uint16_t>(std::size(kFieldsIpv4)));
            for (std::size_t i = 0; i < std::size(kFieldsIpv4); ++i) {
                Put16(m_buffer, fields[i].id);
                Put16(m_buffer, fields[i].length);
            }
        }
        // Cleared once the templates are in the buffer; a request made while this message is open
        // therefore holds for the next one.
        m_templatesDue = false;
    }
    m_open = true;
    m_records = 0;
}

// Padding is worked out for the whole set: a second IPv4 record takes its set from 52 to 96 bytes,
// 44 more and not 46.
std::size_t IpfixEncoder::Length(std::size_t moreIpv4, std::size_t moreIpv6) const {
    return m_buffer.size() + SetLength(m_ipv4.size() + moreIpv4) + SetLength(m_ipv6.size() + moreIpv6);
}

bool IpfixEncoder::Add(const FlowRecord& r) {
    if (!m_open)
        Open();
    bool v6 = r.family == 6;
    // Tested before either buffer is touched, so a refusal leaves the message as it was. With 1372
    // bytes and IPv4 records alone, 27 fit behind the templates and 29 without them.
    if (Length(v6 ? 0 : kRecordLengthIpv4, v6 ? kRecordLengthIpv6 : 0) > m_max)
        return false;
    std::vector<std::uint8_t>& out = v6 ? m_ipv6 : m_ipv4;
    std::size_t addressLength = v6 ? 16 : 4;
    out.insert(out.end(), r.source, r.source + addressLength);
    out.insert(out.end(), r.destination, r.destination + addressLength);
    Put16(out, r.sourcePort);
    Put16(out, r.destinationPort);
    Put8(out, r.protocol);
    Put64(out, r.octets);
    Put64(out, r.packets);
    Put64(out, r.startMs);
    Put64(out, r.endMs);
    Put8(out, static_cast<std::uint8_t>(r.reason));
    ++m_records;
    return true;
}

std::span<const std::uint8_t> IpfixEncoder::Finish(std::uint32_t exportTime) {
    if (!m_open) {
        if (!m_templatesDue)
            return {};
        Open(); // the templates alone
    }
    PutSet(m_buffer, kTemplateIpv4, m_ipv4);
    PutSet(m_buffer, kTemplateIpv6, m_ipv6);
    // Offsets in the header Open wrote: length at 2, export time at 4, sequence number at 8. The
    // length is known only now that both sets are in.
    Set16(m_buffer, 2, static_cast<std::uint16_t>(m_buffer.size()));
    Set32(m_buffer, 4, exportTime);
    Set32(m_buffer, 8, m_sequence);
    // Added after the header is filled, as a message carries the count before it: if the first
    // holds 27 records it says 0 and the next says 27. The count moves whether or not the bytes
    // are then sent, so a lost message shows as a gap; it wraps at 32 bits.
    m_sequence += static_cast<std::uint32_t>(m_records);
    m_open = false;
    m_records = 0;
    return {m_buffer.data(), m_buffer.size()};
}
