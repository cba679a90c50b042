// IPFIX messages (RFC 7011) of flow records: a message header, the template set when asked for, and data
// sets of IPv4 or IPv6 records, each set padded with zeros to a multiple of 4 bytes. Sequence numbers count
// the data records of this observation domain sent before each message. A message never grows past the
// length it is given.
#pragma once

#include "monitor/export/flow_record.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class IpfixEncoder {
public:
    static constexpr std::uint16_t kVersion = 10;
    static constexpr std::uint16_t kTemplateSetId = 2;
    static constexpr std::uint16_t kTemplateIpv4 = 256;
    static constexpr std::uint16_t kTemplateIpv6 = 257;
    static constexpr std::size_t kHeaderLength = 16;
    static constexpr std::size_t kSetHeaderLength = 4;
    static constexpr std::size_t kRecordLengthIpv4 = 46;
    static constexpr std::size_t kRecordLengthIpv6 = 70;
    // Both templates (ten fields each) in one set.
    static constexpr std::size_t kTemplateSetLength = 4 + 2 * (4 + 10 * 4);
    // Room for the header, the templates and one record of each family.
    static constexpr std::size_t kSmallestMessage =
        kHeaderLength + kTemplateSetLength + 2 * kSetHeaderLength + kRecordLengthIpv4 + kRecordLengthIpv6 + 4;

    // maxMessageLength below kSmallestMessage is raised to it.
    IpfixEncoder(std::uint32_t observationDomain, std::size_t maxMessageLength);

    // The next message starts with the template set.
    void RequestTemplates() { m_templatesDue = true; }

    // Appends a record to the open message (opening one when none is); false, and nothing appended, when it
    // does not fit: the caller finishes the message and adds it again.
    bool Add(const FlowRecord& record);
    // Records in the open message.
    std::size_t Pending() const { return m_records; }
    // Whether Finish would give a message: records are pending, or the templates are due.
    bool HasMessage() const { return m_records != 0 || m_templatesDue; }

    // Closes the open message with this export time (Unix seconds) and gives its bytes, valid until the next
    // call; empty when there is nothing to send. The sequence number moves on by its records.
    std::span<const std::uint8_t> Finish(std::uint32_t exportTime);

    std::uint32_t Sequence() const { return m_sequence; }
    std::size_t MaxMessageLength() const { return m_max; }

private:
    void Open();
    void CloseSet();
    void Put8(std::uint8_t v) { m_buffer.push_back(v); }
    void Put16(std::uint16_t v);
    void Put32(std::uint32_t v);
    void Put64(std::uint64_t v);
    void Set16(std::size_t at, std::uint16_t v);
    void Set32(std::size_t at, std::uint32_t v);

    std::uint32_t m_domain;
    std::size_t m_max;
    std::vector<std::uint8_t> m_buffer;
    bool m_open = false;
    bool m_templatesDue = true;
    std::size_t m_setStart = 0; // where the open data set's header is
    std::uint16_t m_setId = 0;  // its template, 0 when none is open
    std::size_t m_records = 0;
    std::uint32_t m_sequence = 0;
};
