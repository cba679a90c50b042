/*
 * Drives an IpfixExporter over real UDP sockets and checks what arrives and what the exporter
 * counts. Where delivery matters, a Collector is bound first so that its port is known, records go
 * through Export, and Flush or Close pushes out the unfinished message before Receive drains the
 * socket. Each datagram is then decoded by one ipfixtest::Reader per stream, in arrival order,
 * because it must meet a template before the data that uses it. The tests without a listener go by
 * the Records, Messages and Lost counters alone, and the last one covers the parsing of collector
 * texts.
 */
#include "monitor/export/ipfix_exporter.h"
#include "tests/monitor/export/ipfix_reader.h"
#include "tests/support/netns.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A collector on loopback: a UDP socket that keeps what arrives.
class Collector {
public:
    // On the loopback address of the family, or on an IPv6 address of an interface.
    explicit Collector(int family, const char* ipv6 = nullptr, unsigned scope = 0) : family_(family) {
        fd_ = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The tests read only after the exporter has sent everything, so all datagrams wait in
        // this buffer meanwhile. The kernel may grant less than the 8 MiB asked for.
        int size = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // The zeroed address leaves the port 0, so bind picks a free one and getsockname writes it
        // back into the same storage.
        sockaddr_storage a{};
        socklen_t length;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            if (ipv6)
                inet_pton(AF_INET6, ipv6, &v6->sin6_addr);
            // A link-local address can be bound only together with its interface index; loopback
            // takes 0.
            v6->sin6_scope_id = scope;
            length = sizeof *v6;
        }
        // The steps run in order and stop at the first failure, in which case the port read below
        // is still 0.
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), length) == 0 &&
              getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    }
    ~Collector() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    // In the form the exporter's Collector() reports, with brackets that keep an IPv6 address
    // apart from the port. It names loopback whatever address was bound, so the link-local test
    // spells out its own text.
    std::string Target() const {
        return (family_ == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port_);
    }
    // What has arrived, waiting up to a moment for the first datagram.
    std::vector<Bytes> Receive() {
        std::vector<Bytes> out;
        pollfd p{fd_, POLLIN, 0};
        // The first datagram may take 2 seconds; after that, 100 ms of silence ends the wait. A
        // call that gets nothing therefore costs the full 2 seconds.
        while (poll(&p, 1, out.empty() ? 2000 : 100) > 0) {
            // Larger than any UDP payload, so recv cannot cut a datagram and n is its true length.
            Bytes b(65536);
            ssize_t n = recv(fd_, b.data(), b.size(), 0);
            if (n < 0)
                break;
            b.resize(static_cast<std::size_t>(n));
            out.push_back(b);
        }
        return out;
    }

private:
    int family_;
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// Makes record n recognisable by its numbers: n packets, 100 * n octets, a 5 ms span. The family
// is 4 or 6, not an AF_ constant. The last source byte wraps while the port does not: n = 300
// gives byte 44 and port 300.
FlowRecord Record(int family, std::uint64_t n) {
    FlowRecord r;
    r.family = static_cast<std::uint8_t>(family);
    r.source[0] = 10;
    r.source[3] = static_cast<std::uint8_t>(n);
    r.destination[0] = 10;
    r.sourcePort = static_cast<std::uint16_t>(n);
    r.destinationPort = 80;
    r.protocol = 6;
    r.octets = n * 100;
    r.packets = n;
    r.startMs = 1000 * n;
    r.endMs = 1000 * n + 5;
    return r;
}

IpfixExporter::Options To(const std::string& host, std::uint16_t port) {
    IpfixExporter::Options o;
    o.host = host;
    o.port = port;
    // The tests look for this domain in the messages; the link-local test gives its stray exporter
    // another one.
    o.observationDomain = 42;
    return o;
}

TEST(IpfixExporter, SendsTemplatesThenEveryRecordInMessagesUnderThePathMtu) {
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family);
        Collector collector(family);
        if (!collector.ok()) {
            // Passes for IPv6, so a machine without ::1 skips that round, while a failing IPv4
            // loopback ends the test.
            ASSERT_EQ(family, AF_INET6) << "loopback IPv4 must work";
            continue; // no IPv6 loopback here
        }
        IpfixExporter exporter;
        std::string error;
        ASSERT_TRUE(exporter.Open(To(family == AF_INET ? "127.0.0.1" : "::1", collector.port()), &error))
            << error;
        EXPECT_EQ(exporter.Collector(), collector.Target());
        const int kRecords = 1000;
        for (int i = 1; i <= kRecords; ++i)
            exporter.Export(Record(family == AF_INET ? 4 : 6, static_cast<std::uint64_t>(i)));
        // Must come before reading, since the last message may be only partly filled and still
        // held by the exporter.
        exporter.Close();
        std::vector<Bytes> got = collector.Receive();

        ipfixtest::Reader reader;
        std::uint64_t records = 0, packets = 0;
        std::uint32_t sequence = 0;
        // The IP and UDP headers with the message fit the 1400-byte path MTU.
        std::size_t limit = 1400 - 8 - (family == AF_INET ? 20 : 40);
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::string why;
            ipfixtest::Message m = reader.Read(got[i], &why);
            ASSERT_EQ(why, "") << "message " << i;
            // 1372 bytes over IPv4 (1400 - 8 - 20) and 1352 over IPv6 (1400 - 8 - 40).
            EXPECT_LE(got[i].size(), limit);
            EXPECT_EQ(m.domain, 42u);
            // IPFIX numbers a message by the data records sent before it, not by messages: after a
            // first message with 20 records the next must say 20. A lost or reordered datagram
            // breaks the chain here.
            EXPECT_EQ(m.sequence, sequence);
            if (i == 0) {
                EXPECT_EQ(m.sets.at(0).id, 2) << "templates first";
            }
            sequence += static_cast<std::uint32_t>(m.records.size());
            // Element 2 is the packet count, which Record set to n, so each record gives its own
            // number back.
            for (auto& r : m.records)
                packets += r.Number(2);
            records += m.records.size();
        }
        EXPECT_EQ(records, static_cast<std::uint64_t>(kRecords));
        // 1 + 2 + ... + 1000 = 500500. A record sent twice in place of another would pass the
        // count above but not this sum.
        EXPECT_EQ(packets, static_cast<std::uint64_t>(kRecords) * (kRecords + 1) / 2);
        EXPECT_EQ(exporter.Records(), static_cast<std::uint64_t>(kRecords));
        EXPECT_EQ(exporter.Messages(), got.size());
        EXPECT_EQ(exporter.Lost(), 0u);
    }
}

// TestClock is a plain function without state of its own, so the time it returns lives here and
// the test moves it by hand.
std::chrono::steady_clock::time_point g_now{};
std::chrono::steady_clock::time_point TestClock() {
    return g_now;
}

TEST(IpfixExporter, TemplatesAgainAfterTheirPeriod) {
    Collector collector(AF_INET);
    ASSERT_TRUE(collector.ok());
    IpfixExporter exporter;
    g_now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // Set before Open, so that the sending of the first templates is already timed by the test's
    // clock.
    exporter.SetClock(&TestClock);
    std::string error;
    ASSERT_TRUE(exporter.Open(To("127.0.0.1", collector.port()), &error)) << error;
    auto send = [&] {
        exporter.Export(Record(4, 1));
        // Without the flush the records of several calls would share one message, and the pattern
        // checked below would be lost.
        exporter.Flush();
    };
    send();                                  // within the period: no templates
    g_now += IpfixExporter::kTemplatePeriod; // this message goes, and asks for them in the next
    send();
    send(); // with templates
    send(); // without
    std::vector<bool> withTemplates;
    ipfixtest::Reader reader;
    for (const Bytes& b : collector.Receive()) {
        ipfixtest::Message m = reader.Read(b, &error);
        ASSERT_EQ(error, "");
        // Set id 2 is a template set. The emptiness test guards the access to the first set.
        withTemplates.push_back(!m.sets.empty() && m.sets[0].id == 2);
    }
    // Five messages for four sends: the first carries the opening templates and leaves before the
    // first record's message.
    EXPECT_EQ(withTemplates, (std::vector<bool>{true, false, false, true, false}));
}

TEST(IpfixExporter, ACollectorThatIsNotThereCostsOnlyTheDatagrams) {
    // A port nobody listens on: the ICMP errors it earns must not stop or fail later sends.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), length), 0);
    getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    // The kernel chose a free port for the probe; closing it leaves a port number with no socket
    // behind it.
    close(probe);

    IpfixExporter exporter;
    std::string error;
    ASSERT_TRUE(exporter.Open(To("127.0.0.1", ntohs(a.sin_port)), &error)) << error;
    // An ICMP error comes back after the send that caused it, so only a later send could suffer
    // from it. Hence several rounds, each flushed: 5 * 100 = 500 records.
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 100; ++i)
            exporter.Export(Record(4, static_cast<std::uint64_t>(i)));
        exporter.Flush();
    }
    exporter.Close();
    EXPECT_EQ(exporter.Records() + exporter.Lost(), 500u);
    EXPECT_EQ(exporter.Records(), 500u); // unconnected: the errors never reach the socket's sends
}

TEST(IpfixExporter, RecordsOfDatagramsTheKernelRefusesAreCountedLost) {
    // A broadcast address without SO_BROADCAST: every send fails at once.
    IpfixExporter exporter;
    std::string error;
    // Opening succeeds even so; the refusal shows only when a datagram is sent.
    ASSERT_TRUE(exporter.Open(To("255.255.255.255", 4739), &error)) << error;
    for (int i = 0; i < 100; ++i)
        exporter.Export(Record(4, static_cast<std::uint64_t>(i)));
    exporter.Close();
    EXPECT_EQ(exporter.Records(), 0u);
    EXPECT_EQ(exporter.Messages(), 0u);
    // Lost counts records, not datagrams, so it matches the 100 exported exactly.
    EXPECT_EQ(exporter.Lost(), 100u);
}

// A link-local collector is reached through the interface its scope names, and shown with it; without the
// scope the datagrams would take the first route of fe80::/64, here another interface's.
TEST(IpfixExporter, ALinkLocalCollectorKeepsItsScope) {
    if (std::string why = test_support::NamespaceUnavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    test_support::VethPair pair;
    ASSERT_EQ(pair.error(), "");
    ASSERT_TRUE(pair.IpLocal("addr add fe80::5/64 dev veth0 nodad"));
    // With nodad the address is usable at once; during duplicate address detection it would be
    // tentative, and binding to it would fail.
    ASSERT_TRUE(pair.IpPeer("addr add fe80::6/64 dev veth1 nodad"));
    ASSERT_TRUE(pair.IpLocal("link add astray0 type veth peer name astray1"));
    ASSERT_TRUE(pair.IpLocal("link set astray0 up"));
    ASSERT_TRUE(pair.IpLocal("link set astray1 up"));
    // The kernel gives its own fe80::/64 routes metric 256, so this one wins for a destination
    // without a scope and leads away from veth0.
    ASSERT_TRUE(pair.IpLocal("-6 route add fe80::/64 dev astray0 metric 1"));
    std::unique_ptr<Collector> collector;
    std::thread([&] { // its socket stays in the peer's namespace
        int ns = open(("/run/netns/" + pair.peerName()).c_str(), O_RDONLY | O_CLOEXEC);
        // setns moves only the calling thread, hence the short-lived one. The index of veth1 has
        // to be looked up here too, since interface indexes belong to a namespace.
        if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
            collector = std::make_unique<Collector>(AF_INET6, "fe80::6", if_nametoindex("veth1"));
        if (ns >= 0)
            close(ns);
    })
        .join();
    ASSERT_TRUE(collector && collector->ok());
    pair.EnterLocal();
    const std::string port = std::to_string(collector->port());
    IpfixExporter::Options scoped = To("fe80::6%veth0", collector->port());
    IpfixExporter::Options unscoped = To("fe80::6", collector->port());
    // A different domain, so that a stray message that did arrive would be told from the scoped
    // exporter's 42.
    unscoped.observationDomain = 7;
    IpfixExporter exporter;
    std::string error;
    for (const IpfixExporter::Options& options : {unscoped, scoped}) { // what went astray would come first
        ASSERT_TRUE(exporter.Open(options, &error)) << error;
        for (int i = 1; i <= 10; ++i)
            exporter.Export(Record(6, static_cast<std::uint64_t>(i)));
        exporter.Close();
    }
    EXPECT_EQ(exporter.Collector(), "[fe80::6%veth0]:" + port);
    // Twenty records were exported over the two openings; the count is that of the second.
    EXPECT_EQ(exporter.Records(), 10u);
    ipfixtest::Reader reader;
    std::size_t records = 0;
    for (const Bytes& b : collector->Receive()) {
        ipfixtest::Message m = reader.Read(b, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(m.domain, 42u) << "only the scoped exporter's messages reach the collector";
        records += m.records.size();
    }
    EXPECT_EQ(records, 10u);
    pair.LeaveLocal();
}

TEST(IpfixExporter, BadCollectorsAreRefusedWithAReason) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        std::uint16_t port;
    };
    // Accepted hosts come back without their brackets. Among the refused, 65536 is one above the
    // largest port, an unbracketed ::1:4739 does not show where the address ends, and 12ab starts
    // like a number but does not end as one.
    const Case cases[] = {
        {"127.0.0.1:4739", true, "127.0.0.1", 4739},
        {"[::1]:9995", true, "::1", 9995},
        {"collector.example:2055", true, "collector.example", 2055},
        {"127.0.0.1", false, "", 0},
        {"::1:4739", false, "", 0},
        {"[::1]4739", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:12ab", false, "", 0},
        {":4739", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string host, error;
        std::uint16_t port = 0;
        EXPECT_EQ(ParseHostPort(c.text, &host, &port, &error), c.ok);
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    IpfixExporter exporter;
    std::string error;
    // The .invalid domain is reserved never to resolve, so this fails on any properly set up
    // network.
    EXPECT_FALSE(exporter.Open(To("no-such-host.invalid", 4739), &error));
    EXPECT_NE(error.find("no-such-host.invalid"), std::string::npos) << error;
    EXPECT_FALSE(exporter.IsOpen());
    exporter.Export(Record(4, 1)); // a closed exporter takes records and does nothing
    exporter.Flush();
    EXPECT_EQ(exporter.Records(), 0u);
}

} // namespace
