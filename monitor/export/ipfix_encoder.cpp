#include "monitor/export/ipfix_encoder.h"

#include <algorithm>

namespace {

// Information elements of the IANA registry, with the lengths we send.
struct Field {
    std::uint16_t id;
    std::uint16_t length;
};
constexpr Field kFieldsIpv4[] = {{8, 4}, {12, 4}, {7, 2},   {11, 2},  {4, 1},
                                 {1, 8}, {2, 8},  {152, 8}, {153, 8}, {136, 1}};
constexpr Field kFieldsIpv6[] = {{27, 16}, {28, 16}, {7, 2},   {11, 2},  {4, 1},
                                 {1, 8},   {2, 8},   {152, 8}, {153, 8}, {136, 1}};
static_assert(std::size(kFieldsIpv4) == 10 && std::size(kFieldsIpv6) == 10);

constexpr std::size_t Padded(std::size_t n) {
    return (n + 3) & ~std::size_t{3};
}

} // namespace

IpfixEncoder::IpfixEncoder(std::uint32_t observationDomain, std::size_t maxMessageLength)
    : m_domain(observationDomain), m_max(std::max(maxMessageLength, kSmallestMessage)) {
    m_buffer.reserve(m_max);
}

void IpfixEncoder::Put16(std::uint16_t v) {
    m_buffer.push_back(static_cast<std::uint8_t>(v >> 8));
    m_buffer.push_back(static_cast<std::uint8_t>(v));
}

void IpfixEncoder::Put32(std::uint32_t v) {
    Put16(static_cast<std::uint16_t>(v >> 16));
    Put16(static_cast<std::uint16_t>(v));
}

void IpfixEncoder::Put64(std::uint64_t v) {
    Put32(static_cast<std::uint32_t>(v >> 32));
    Put32(static_cast<std::uint32_t>(v));
}

void IpfixEncoder::Set16(std::size_t at, std::uint16_t v) {
    m_buffer[at] = static_cast<std::uint8_t>(v >> 8);
    m_buffer[at + 1] = static_cast<std::uint8_t>(v);
}

void IpfixEncoder::Set32(std::size_t at, std::uint32_t v) {
    Set16(at, static_cast<std::uint16_t>(v >> 16));
    Set16(at + 2, static_cast<std::uint16_t>(v));
}

void IpfixEncoder::Open() {
    m_buffer.clear();
    Put16(kVersion);
    Put16(0); // length, at Finish
    Put32(0); // export time, at Finish
    Put32(0); // sequence number, at Finish
    Put32(m_domain);
    if (m_templatesDue) {
        Put16(kTemplateSetId);
        Put16(static_cast<std::uint16_t>(kTemplateSetLength));
        for (auto [id, fields] :
             {std::pair{kTemplateIpv4, kFieldsIpv4}, std::pair{kTemplateIpv6, kFieldsIpv6}}) {
            Put16(id);
            Put16(static_cast<std::uint16_t>(std::size(kFieldsIpv4)));
            for (std::size_t i = 0; i < std::size(kFieldsIpv4); ++i) {
                Put16(fields[i].id);
                Put16(fields[i].length);
            }
        }
        m_templatesDue = false;
    }
    m_open = true;
    m_setId = 0;
    m_records = 0;
}

void IpfixEncoder::CloseSet() {
    if (!m_setId)
        return;
    // Zeros up to a 4-byte boundary, fewer than any record of the set, counted in the set's length.
    while (m_buffer.size() % 4)
        Put8(0);
    Set16(m_setStart + 2, static_cast<std::uint16_t>(m_buffer.size() - m_setStart));
    m_setId = 0;
}

bool IpfixEncoder::Add(const FlowRecord& r) {
    if (!m_open)
        Open();
    bool v6 = r.family == 6;
    std::uint16_t id = v6 ? kTemplateIpv6 : kTemplateIpv4;
    std::size_t length = v6 ? kRecordLengthIpv6 : kRecordLengthIpv4;
    std::size_t end = m_buffer.size();
    if (m_setId != id)
        end = Padded(end) + kSetHeaderLength;
    if (Padded(end + length) > m_max)
        return false;
    if (m_setId != id) {
        CloseSet();
        m_setStart = m_buffer.size();
        m_setId = id;
        Put16(id);
        Put16(0); // length, when the set closes
    }
    std::size_t addressLength = v6 ? 16 : 4;
    m_buffer.insert(m_buffer.end(), r.source, r.source + addressLength);
    m_buffer.insert(m_buffer.end(), r.destination, r.destination + addressLength);
    Put16(r.sourcePort);
    Put16(r.destinationPort);
    Put8(r.protocol);
    Put64(r.octets);
    Put64(r.packets);
    Put64(r.startMs);
    Put64(r.endMs);
    Put8(static_cast<std::uint8_t>(r.reason));
    ++m_records;
    return true;
}

std::span<const std::uint8_t> IpfixEncoder::Finish(std::uint32_t exportTime) {
    if (!m_open) {
        if (!m_templatesDue)
            return {};
        Open(); // the templates alone
    }
    CloseSet();
    Set16(2, static_cast<std::uint16_t>(m_buffer.size()));
    Set32(4, exportTime);
    Set32(8, m_sequence);
    m_sequence += static_cast<std::uint32_t>(m_records);
    m_open = false;
    m_records = 0;
    return {m_buffer.data(), m_buffer.size()};
}
