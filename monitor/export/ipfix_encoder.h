// IPFIX messages (RFC 7011) of flow records: a message header, the template set when asked for, then at
// most one data set per template (the IPv4 records, then the IPv6 ones), each padded with zeros to a
// multiple of 4 bytes; a set header per record would cost a quarter of a message when families alternate.
// Sequence numbers count the data records of this observation domain sent before each message. A message
// never grows past the length it is given.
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

    // Adds a record to its template's set in the open message (opening one when none is); false, and
    // nothing added, when it does not fit: the caller finishes the message and adds it again. Records of
    // one template keep the order they came in.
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
    // The open message's length as Finish would give it, with these many bytes of records more.
    std::size_t Length(std::size_t moreIpv4, std::size_t moreIpv6) const;

    std::uint32_t m_domain;
    std::size_t m_max;
    std::vector<std::uint8_t> m_buffer; // the header and templates, then at Finish the whole message
    std::vector<std::uint8_t> m_ipv4;   // the open message's records of each template
    std::vector<std::uint8_t> m_ipv6;
    bool m_open = false;
    bool m_templatesDue = true;
    std::size_t m_records = 0;
    std::uint32_t m_sequence = 0;
};
