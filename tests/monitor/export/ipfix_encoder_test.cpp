/*
 * Drives the encoder through Add and Finish and checks the bytes it hands back, first against
 * literal bytes and then by decoding them with a test reader. Finish closes the message being
 * built and returns it, or an empty span when nothing waits. A new encoder starts with its
 * templates pending, so tests that look at data sets alone first send those off. The reader must
 * be fed a template message before data, because IPFIX data sets don't describe their own layout.
 */
#include "monitor/export/ipfix_encoder.h"
#include "tests/monitor/export/ipfix_reader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes out, because a span owns nothing and the tests compare and keep messages as
// values.
Bytes Take(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

// Addresses must be valid literals, since the result of inet_pton isn't checked. It stores them in
// network order, while ports and counts are given as plain host numbers and it is left to the
// encoder to write them big-endian.
FlowRecord V4(const char* source, std::uint16_t sourcePort, const char* destination,
              std::uint16_t destinationPort, std::uint8_t protocol, std::uint64_t octets,
              std::uint64_t packets) {
    FlowRecord r;
    r.family = 4;
    inet_pton(AF_INET, source, r.source);
    inet_pton(AF_INET, destination, r.destination);
    r.sourcePort = sourcePort;
    r.destinationPort = destinationPort;
    r.protocol = protocol;
    r.octets = octets;
    r.packets = packets;
    // Start and end differ in their last two bytes, so swapping the two fields would show in the
    // encoded record.
    r.startMs = 1700000000123;
    r.endMs = 1700000004567;
    r.reason = FlowEndReason::Idle;
    return r;
}

// The end reason, protocol and ports differ from one another, so a value decoded from the wrong
// field doesn't pass by chance.
FlowRecord V6(const char* source, const char* destination, std::uint64_t octets) {
    FlowRecord r;
    r.family = 6;
    inet_pton(AF_INET6, source, r.source);
    inet_pton(AF_INET6, destination, r.destination);
    r.sourcePort = 5353;
    r.destinationPort = 443;
    r.protocol = 17;
    r.octets = octets;
    r.packets = 3;
    r.startMs = 1;
    r.endMs = 2;
    r.reason = FlowEndReason::ForcedEnd;
    return r;
}

// An encoder whose template message has gone, so the next message holds data sets only.
IpfixEncoder AfterTemplates(std::uint32_t domain = 7, std::size_t max = 1372) {
    IpfixEncoder e(domain, max);
    e.Finish(1);
    return e;
}

TEST(IpfixEncoder, TheFirstMessageCarriesBothTemplatesInTheRfcLayout) {
    IpfixEncoder e(0x01020304, 1372);
    ASSERT_TRUE(e.HasMessage());
    // The 108 bytes are a 16-byte header plus a 92-byte set: 4 bytes of set header and two
    // templates of 4 + 10 * 4 = 44 bytes each.
    Bytes m = Take(e.Finish(0x65000000));
    // Header: version 10, length, export time, sequence 0, observation domain; then set 2 of 92 bytes.
    Bytes expected = {0x00, 0x0a, 0x00, 108, 0x65, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0x00, 0x02, 0x00, 92};
    // Template 256, ten fields: sourceIPv4Address(8)/4, destinationIPv4Address(12)/4,
    // sourceTransportPort(7)/2, destinationTransportPort(11)/2, protocolIdentifier(4)/1,
    // octetDeltaCount(1)/8, packetDeltaCount(2)/8, flowStartMilliseconds(152)/8, flowEndMilliseconds(153)/8,
    // flowEndReason(136)/1.
    std::vector<std::pair<int, int>> v4 = {{8, 4}, {12, 4}, {7, 2},   {11, 2},  {4, 1},
                                           {1, 8}, {2, 8},  {152, 8}, {153, 8}, {136, 1}};
    // Template 257: the same with sourceIPv6Address(27)/16 and destinationIPv6Address(28)/16.
    std::vector<std::pair<int, int>> v6 = v4;
    // Only the two addresses change, at the same positions. The other eight fields keep their
    // order, so the records differ just in address width: 46 bytes against 70.
    v6[0] = {27, 16};
    v6[1] = {28, 16};
    for (auto [id, fields] : {std::pair{256, v4}, std::pair{257, v6}}) {
        // Each template opens with its id and its field count, both 16-bit big-endian: 256 becomes
        // 1, 0 and 257 becomes 1, 1, followed by 0, 10.
        expected.insert(expected.end(),
                        {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 0, 10});
        for (auto [element, length] : fields)
            expected.insert(expected.end(),
                            {static_cast<std::uint8_t>(element >> 8), static_cast<std::uint8_t>(element), 0,
                             static_cast<std::uint8_t>(length)});
    }
    EXPECT_EQ(m, expected);
    EXPECT_FALSE(e.HasMessage());
    EXPECT_TRUE(e.Finish(1).empty()); // nothing more to send
}

TEST(IpfixEncoder, AnIpv4RecordByteForByteWithItsSetPadded) {
    IpfixEncoder e = AfterTemplates();
    // An octet count with a different value in each low byte exposes a wrong byte order, which a
    // small number might hide.
    ASSERT_TRUE(e.Add(V4("192.168.0.2", 1025, "10.0.0.1", 53, 17, 0x0102030405, 7)));
    Bytes m = Take(e.Finish(2));
    ASSERT_EQ(m.size(), 16u + 4 + 46 + 2);
    // Skips the 16-byte message header, leaving the set header, the record and its padding.
    Bytes set(m.begin() + 16, m.end());
    Bytes expected = {0x01, 0x00, 0x00, 52,                           // set 256, 4 + 46 + 2 bytes
                      192,  168,  0,    2,    10,   0,    0,    1,    // addresses
                      0x04, 0x01, 0x00, 53,   17,                     // ports, protocol
                      0,    0,    0,    1,    2,    3,    4,    5,    // octetDeltaCount
                      0,    0,    0,    0,    0,    0,    0,    7,    // packetDeltaCount
                      0,    0,    0x01, 0x8b, 0xcf, 0xe5, 0x68, 0x7b, // 1700000000123 ms
                      0,    0,    0x01, 0x8b, 0xcf, 0xe5, 0x79, 0xd7, // 1700000004567 ms
                      1,                                              // idle timeout
                      0,    0};                                       // padding
    EXPECT_EQ(set, expected);
}

TEST(IpfixEncoder, FamiliesMixedInOneMessageGoInOneSetPerTemplate) {
    IpfixEncoder e = AfterTemplates();
    ASSERT_TRUE(e.Add(V4("10.0.0.1", 1, "10.0.0.2", 2, 6, 100, 1)));
    ASSERT_TRUE(e.Add(V6("2001:db8::1", "fe80::2", 1500)));
    ASSERT_TRUE(e.Add(V6("2001:db8::3", "::1", 40)));
    ASSERT_TRUE(e.Add(V4("10.0.0.3", 3, "10.0.0.4", 4, 17, 200, 2)));
    ASSERT_TRUE(e.Add(V4("10.0.0.5", 5, "10.0.0.6", 6, 17, 300, 3)));
    Bytes m = Take(e.Finish(3));

    ipfixtest::Reader reader;
    // A second encoder supplies the templates, since the first one's were already sent and
    // dropped. It uses the same domain, 7, because IPFIX template ids hold only within one
    // observation domain.
    IpfixEncoder first(7, 1372);
    std::string error;
    reader.Read(Take(first.Finish(1)), &error); // the templates
    ASSERT_EQ(error, "");
    ipfixtest::Message msg = reader.Read(m, &error);
    ASSERT_EQ(error, "");
    // One set per template, each starting on a 4-byte boundary, padded with fewer bytes than one record.
    ASSERT_EQ(msg.sets.size(), 2u);
    EXPECT_EQ(msg.sets[0].id, 256);
    // 4 + 3 * 46 = 142 is not a multiple of 4, so two bytes of padding bring the set to 144. The
    // IPv6 set is 4 + 2 * 70 = 144 already and needs none.
    EXPECT_EQ(msg.sets[0].length, 4 + 3 * 46 + 2);
    EXPECT_EQ(msg.sets[1].id, 257);
    EXPECT_EQ(msg.sets[1].length, 4 + 2 * 70);
    EXPECT_EQ(msg.sets[1].padding, 0u);
    ASSERT_EQ(msg.records.size(), 5u);
    // Each template's records in the order they came.
    std::vector<std::uint64_t> octets;
    for (const auto& r : msg.records)
        octets.push_back(r.Number(1));
    // Added as 100, 1500, 40, 200, 300 and read back grouped by template, so the IPv6 records
    // start at index 3.
    EXPECT_EQ(octets, (std::vector<std::uint64_t>{100, 200, 300, 1500, 40}));
    const auto& r6 = msg.records[3];
    std::uint8_t address[16];
    inet_pton(AF_INET6, "2001:db8::1", address);
    EXPECT_EQ(r6.fields.at(27), Bytes(address, address + 16));
    inet_pton(AF_INET6, "fe80::2", address);
    EXPECT_EQ(r6.fields.at(28), Bytes(address, address + 16));
    EXPECT_EQ(r6.Number(7), 5353u);
    EXPECT_EQ(r6.Number(11), 443u);
    EXPECT_EQ(r6.Number(4), 17u);
    EXPECT_EQ(r6.Number(2), 3u);
    EXPECT_EQ(r6.Number(136), 4u);
    EXPECT_EQ(msg.records[1].Number(12), 0x0a000004u);
    EXPECT_EQ(msg.records[2].Number(2), 3u);
}

TEST(IpfixEncoder, SequenceNumbersCountDataRecordsSentBefore) {
    IpfixEncoder e(9, 1372);
    std::vector<std::uint32_t> sequences;
    std::string error;
    ipfixtest::Reader reader;
    for (int records : {0, 3, 5, 0, 1}) { // 0: the templates alone, then nothing at all
        for (int i = 0; i < records; ++i)
            ASSERT_TRUE(e.Add(V4("10.0.0.1", 1, "10.0.0.2", 2, 6, 1, 1)));
        auto m = e.Finish(1);
        // The second 0 has neither templates nor records left, so five rounds yield four messages
        // and four sequence numbers.
        if (m.empty())
            continue;
        ipfixtest::Message msg = reader.Read(Take(m), &error);
        ASSERT_EQ(error, "");
        EXPECT_EQ(msg.domain, 9u);
        sequences.push_back(msg.sequence);
    }
    // Each number is the total before its own message: the templates count nothing, so 0 comes
    // twice, then 0 + 3 = 3 and 3 + 5 = 8.
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{0, 0, 3, 8}));
    EXPECT_EQ(e.Sequence(), 9u);
    // Templates asked for again ride in front of the next records without moving the count.
    e.RequestTemplates();
    ASSERT_TRUE(e.Add(V6("::1", "::2", 1)));
    ipfixtest::Message msg = reader.Read(Take(e.Finish(1)), &error);
    ASSERT_EQ(error, "");
    // The template set has to come before the data set it describes, or a collector reading in
    // order could not decode the record.
    EXPECT_EQ(msg.sets.front().id, 2);
    EXPECT_EQ(msg.sequence, 9u);
    EXPECT_EQ(msg.records.size(), 1u);
}

TEST(IpfixEncoder, MessagesStayWithinTheirLengthAndLoseNoRecord) {
    struct Case {
        std::size_t max;
        int family;                 // 4, 6, or 0 for alternating
        std::size_t perFullMessage; // records in a message without templates
    };
    // Worked for the alternating case: 12 IPv4 and 11 IPv6 records take 16 + 556 + 776 = 1348
    // bytes with padding, and 11 and 12 take 16 + 512 + 844 = 1372, exactly the limit. Padding
    // therefore has to be counted when deciding whether a record fits.
    const Case cases[] = {
        {1372, 4, (1372 - 16 - 4) / 46}, // IPv4 collector under a 1400-byte MTU: 29
        {1352, 6, (1352 - 16 - 4) / 70}, // IPv6 collector: 19
        {1372, 0, 12 + 11},              // alternating: 12 IPv4 and 11 IPv6 records, or 11 and 12
        {100, 4, 0},                     // raised to the smallest workable message
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        SCOPED_TRACE(c.family);
        IpfixEncoder e(1, c.max);
        ipfixtest::Reader reader;
        std::string error;
        std::size_t sent = 0, received = 0, messages = 0;
        std::uint32_t nextSequence = 0;
        auto drain = [&] {
            Bytes m = Take(e.Finish(1));
            // Compared with the encoder's own limit and not the requested one, because 100 bytes
            // can't hold even the 108-byte template message and the limit is raised.
            ASSERT_LE(m.size(), e.MaxMessageLength());
            ASSERT_GE(e.MaxMessageLength(), c.max);
            ipfixtest::Message msg = reader.Read(m, &error);
            ASSERT_EQ(error, "");
            EXPECT_EQ(msg.sequence, nextSequence);
            std::set<std::uint16_t> ids;
            for (auto& s : msg.sets) {
                // Padding must be shorter than the smallest thing the set can hold, or a reader
                // would take it for another entry: 4 bytes for a template header, 46 for an IPv4
                // record.
                EXPECT_LT(s.padding, s.id == 2 ? 4u : 46u);
                EXPECT_TRUE(ids.insert(s.id).second) << "a second set of template " << s.id;
            }
            if (c.perFullMessage && messages > 0 && received + msg.records.size() < sent) {
                EXPECT_EQ(msg.records.size(), c.perFullMessage); // full messages are as full as they can be
            }
            // Advanced after the check, since a message's number leaves out its own records.
            nextSequence += static_cast<std::uint32_t>(msg.records.size());
            received += msg.records.size();
            ++messages;
        };
        for (int i = 0; i < 500; ++i) {
            bool v6 = c.family == 6 || (c.family == 0 && i % 2);
            FlowRecord r = v6 ? V6("2001:db8::1", "2001:db8::2", static_cast<std::uint64_t>(i))
                              : V4("10.0.0.1", 1, "10.0.0.2", 2, 6, static_cast<std::uint64_t>(i), 1);
            // A refused record has not been taken, so the same one is added again after the
            // message is sent. Skipping that retry would lose a record at each message boundary.
            if (!e.Add(r)) {
                // A refusal with nothing pending would mean the record can never fit, and draining
                // would not help.
                ASSERT_GT(e.Pending(), 0u);
                drain();
                ASSERT_TRUE(e.Add(r));
            }
            ++sent;
        }
        // Sends the records still waiting after the loop; without it the totals below would not
        // match.
        drain();
        EXPECT_EQ(received, sent);
        EXPECT_EQ(e.Sequence(), 500u);
    }
}

} // namespace
