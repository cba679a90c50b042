// The DNS answers' decoder and the bounded names table; and the traffic table showing an answer's name for
// a row's address at once, the reverse lookup only for addresses no answer named, off the table's thread.
#include "monitor/engine/dns_answers.h"

#include "platform/net/resolver.h"
#include "tests/monitor/engine/dns_message.h"
#include "tests/monitor/engine/engine_fixture.h"
#include "tests/support/fake_reverse_resolver.h"

#include <condition_variable>
#include <gtest/gtest.h>

using namespace test_support;

namespace {

NetAddress V4(const char* text) {
    DWORD a = 0;
    inet_pton(AF_INET, text, &a);
    return NetAddress::V4(a);
}

NetAddress V6(const char* text) {
    BYTE b[16];
    inet_pton(AF_INET6, text, b);
    return NetAddress::V6(b);
}

std::vector<std::pair<std::string, std::string>> Decoded(const Bytes& message) {
    // A copy of exactly the message, so that a read past it is caught.
    std::unique_ptr<BYTE[]> exact(new BYTE[message.empty() ? 1 : message.size()]);
    if (!message.empty())
        std::memcpy(exact.get(), message.data(), message.size());
    std::vector<std::pair<std::string, std::string>> out;
    for (const dns::Answer& a : dns::DecodeResponse(exact.get(), message.size())) {
        char text[NetAddress::kTextSize];
        out.emplace_back(a.address.Format(text), a.name);
    }
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// www.example.com -> CNAME edge.cdn.example -> CNAME e1.cdn.example -> A and AAAA; an unrelated A beside.
DnsMessage CnameChain() {
    DnsMessage m(1, 5);
    std::size_t question = m.Question("www.Example.com");
    m.Pointer(question);
    m.Cname("edge.cdn.example");
    std::size_t edge = m.Size() - 18; // the target written last: 4edge3cdn7example0 is 18 bytes
    m.Pointer(edge);
    m.Cname("e1.cdn.example");
    std::size_t e1 = m.Size() - 16;
    m.Pointer(e1);
    m.A("93.184.216.34");
    m.Pointer(e1);
    m.Aaaa("2606:2800:220:1:248:1893:25c8:1946");
    m.Name("other.example");
    m.A("9.9.9.9");
    return m;
}

TEST(DnsAnswers, RecordsChainsAndWhatIsIgnored) {
    struct Case {
        const char* name;
        Bytes message;
        Pairs expected;
    };
    std::vector<Case> cases;
    {
        DnsMessage m(1, 1);
        m.Pointer(m.Question("host.example"));
        m.A("10.1.2.3");
        cases.push_back({"A", m.bytes, {{"10.1.2.3", "host.example"}}});
    }
    {
        DnsMessage m(1, 2);
        std::size_t q = m.Question("v6.example", 28);
        m.Pointer(q);
        m.Aaaa("2001:db8::53");
        m.Pointer(q);
        m.Aaaa("2001:db8::54");
        cases.push_back({"AAAA", m.bytes, {{"2001:db8::53", "v6.example"}, {"2001:db8::54", "v6.example"}}});
    }
    cases.push_back(
        {"CNAME chain, names compared without case",
         CnameChain().bytes,
         {{"93.184.216.34", "www.example.com"}, {"2606:2800:220:1:248:1893:25c8:1946", "www.example.com"}}});
    {
        // The address record first, the CNAME leading to it after.
        DnsMessage m(1, 2);
        m.Question("a.example");
        m.Name("b.example");
        m.A("10.0.0.2");
        m.Name("a.example");
        m.Cname("b.example");
        cases.push_back({"CNAME after the address", m.bytes, {{"10.0.0.2", "a.example"}}});
    }
    {
        DnsMessage m(1, 2);
        std::size_t q = m.Question("c.example");
        m.Pointer(q);
        m.A("10.0.0.3", 3); // class CH
        m.Pointer(q);
        m.Fields(1, 5); // an A record of 5 bytes
        m.bytes.insert(m.bytes.end(), {1, 2, 3, 4, 5});
        cases.push_back({"other classes and wrong lengths", m.bytes, {}});
    }
    {
        DnsMessage m(1, 1, false);
        m.Pointer(m.Question("q.example"));
        m.A("10.0.0.4");
        cases.push_back({"a query", m.bytes, {}});
    }
    {
        DnsMessage m(1, 1, true, 3);
        m.Pointer(m.Question("nx.example"));
        m.A("10.0.0.5");
        cases.push_back({"an error answer", m.bytes, {}});
    }
    {
        // The answer's name points at itself.
        DnsMessage m(1, 1);
        m.Question("loop.example");
        m.Pointer(m.Size());
        m.A("10.0.0.6");
        cases.push_back({"pointer to itself", m.bytes, {}});
    }
    {
        // Two names pointing at each other: the second is the first answer's owner, pointing forward.
        DnsMessage m(1, 2);
        std::size_t q = m.Question("p.example");
        std::size_t first = m.Size();
        m.Pointer(first + 2 + 10 + 4); // forward, to the second record's owner
        m.A("10.0.0.7");
        m.Pointer(first);
        m.A("10.0.0.8");
        (void)q;
        cases.push_back({"pointers in a loop", m.bytes, {}});
    }
    {
        // A label of 64 bytes (the top bits say another label type) and a name longer than 255 bytes.
        DnsMessage m(1, 1);
        m.Question("x.example");
        m.bytes.push_back(0x40);
        m.bytes.insert(m.bytes.end(), 64, 'a');
        m.bytes.push_back(0);
        m.A("10.0.0.9");
        cases.push_back({"label too long", m.bytes, {}});
        DnsMessage l(1, 1);
        std::string longName;
        for (int i = 0; i < 5; ++i)
            longName += std::string(60, 'b') + ".";
        longName += "example";
        l.Pointer(l.Question(longName));
        l.A("10.0.0.10");
        cases.push_back({"name too long", l.bytes, {}});
    }
    {
        // A CNAME whose target runs past its record's data.
        DnsMessage m(1, 2);
        std::size_t q = m.Question("d.example");
        m.Pointer(q);
        m.Fields(5, 2);
        m.Name("e.example");
        m.Name("e.example");
        m.A("10.0.0.11");
        cases.push_back({"CNAME past its data", m.bytes, {}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decoded(c.message), c.expected);
    }
}

TEST(DnsAnswers, CutAtEveryLengthKeepsWhatWasWhole) {
    Bytes whole = CnameChain().bytes;
    std::size_t seen = 0;
    for (std::size_t size = 0; size <= whole.size(); ++size) {
        Pairs got = Decoded(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_GE(got.size(), seen) << "cut at " << size;
        EXPECT_LE(got.size(), 2u);
        seen = got.size();
    }
    EXPECT_EQ(seen, 2u);
}

TEST(DnsAnswers, NamesTableIsBoundedNewestFirst) {
    dns::AnswerNames names(3);
    for (int i = 1; i <= 5; ++i)
        names.Add(V4(("10.0.0." + std::to_string(i)).c_str()), "h" + std::to_string(i));
    EXPECT_EQ(names.Size(), 3u);
    EXPECT_EQ(names.Find(V4("10.0.0.1")), nullptr);
    EXPECT_STREQ(names.Find(V4("10.0.0.3")), "h3");
    // A newer answer for an address replaces its name and makes it the newest.
    names.Add(V4("10.0.0.3"), "again");
    names.Add(V6("2001:db8::1"), "six");
    std::vector<dns::Answer> entries = names.Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "six");
    EXPECT_EQ(entries[1].name, "again");
    EXPECT_EQ(entries[2].name, "h5");
    EXPECT_GT(names.PeakMemoryBytes(), 0u);
    EXPECT_GE(names.PeakMemoryBytes(), names.MemoryBytes());
}

// A response naming one IPv4 address, padded with bytes after its records to `size` when that is longer.
Bytes Response(const std::string& name, std::uint32_t address, std::size_t size = 0) {
    DnsMessage m(1, 1);
    m.Pointer(m.Question(name));
    char text[INET_ADDRSTRLEN];
    std::uint32_t networkOrder = htonl(address);
    m.A(inet_ntop(AF_INET, &networkOrder, text, sizeof text));
    if (m.bytes.size() < size)
        m.bytes.resize(size, 0xEE);
    return m.bytes;
}

NetAddress V4Of(std::uint32_t address) {
    return NetAddress::V4(htonl(address));
}

// Responses kept, then decoded when the table is asked: the same table as decoding each as it came, in
// the order they came, across the waiting ring's wrap (sizes vary, so messages meet its end anywhere).
TEST(DnsAnswers, WaitingResponsesAreDecodedInOrderWhenAsked) {
    dns::AnswerNames lazy(100000, 1 << 20, 0); // the smallest waiting ring
    dns::AnswerNames eager(100000, 1 << 20, 0);
    std::uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int i = 0; i < 5000; ++i) {
        // 300 addresses answered again and again under new names: the newest answer must win.
        Bytes message =
            Response("h" + std::to_string(i) + ".example", 0x0A000000u + next() % 300, 30 + next() % 900);
        lazy.Learn(message.data(), message.size());
        eager.Learn(message.data(), message.size());
        eager.Size(); // decoded at once
        if (i % 97 == 96 || i == 4999) {
            ASSERT_EQ(lazy.Entries(), eager.Entries()) << "after message " << i;
        }
    }
    EXPECT_EQ(lazy.Kept(), 5000u);
    EXPECT_EQ(lazy.Decoded(), 5000u);
    EXPECT_EQ(lazy.DroppedUndecoded(), 0u);
}

TEST(DnsAnswers, ResponsesWaitingPastTheBoundAreDroppedOldestFirst) {
    dns::AnswerNames names(100000, 1 << 20, 0);
    const int kCount = 3000; // some 300 KB of responses: more than the waiting ring holds
    for (int i = 0; i < kCount; ++i) {
        Bytes message = Response("n" + std::to_string(i) + ".example", 0x0A000000u + i, 100);
        names.Learn(message.data(), message.size());
    }
    std::size_t kept = names.Size();
    EXPECT_EQ(names.Kept(), static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(names.Decoded() + names.DroppedUndecoded(), static_cast<std::uint64_t>(kCount));
    EXPECT_EQ(names.Decoded(), kept);
    ASSERT_GT(kept, 500u);
    ASSERT_LT(kept, static_cast<std::size_t>(kCount));
    // The newest responses, all of them, and none of the older ones.
    std::vector<dns::Answer> entries = names.Entries();
    ASSERT_EQ(entries.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) {
        int from = kCount - 1 - static_cast<int>(i);
        EXPECT_EQ(entries[i].address, V4Of(0x0A000000u + from));
        EXPECT_EQ(entries[i].name, "n" + std::to_string(from) + ".example");
    }
    EXPECT_EQ(names.Find(V4Of(0x0A000000u)), nullptr);
    EXPECT_GE(names.PeakMemoryBytes(), names.MemoryBytes());
}

TEST(DnsAnswers, LargeResponsesAreDecodedAtOnceAfterThoseWaiting) {
    dns::AnswerNames names;
    Bytes small = Response("old.example", 0x01010101u);
    Bytes large = Response("new.example", 0x01010101u, 40000);
    names.Learn(small.data(), small.size());
    names.Learn(large.data(), large.size());
    EXPECT_STREQ(names.Find(V4Of(0x01010101u)), "new.example");
    EXPECT_EQ(names.Decoded(), 2u);
}

TEST(DnsAnswers, LongNamesAreBoundedByTheirBytes) {
    dns::AnswerNames names(100000, 0); // the smallest names ring: 128 KiB
    std::vector<std::string> added;
    for (int i = 0; i < 2000; ++i) {
        std::string name = std::string(200 + i % 50, static_cast<char>('a' + i % 26)) + std::to_string(i);
        names.Add(V4Of(0x0B000000u + i), name);
        added.push_back(name);
    }
    std::size_t kept = names.Size();
    ASSERT_GT(kept, 100u);
    ASSERT_LT(kept, 2000u) << "128 KiB holds no 2000 names of 200 bytes";
    std::vector<dns::Answer> entries = names.Entries();
    ASSERT_EQ(entries.size(), kept);
    for (std::size_t i = 0; i < kept; ++i) {
        int from = 1999 - static_cast<int>(i);
        EXPECT_EQ(entries[i].name, added[from]);
        EXPECT_STREQ(names.Find(V4Of(0x0B000000u + from)), added[from].c_str());
    }
    EXPECT_EQ(names.Find(V4Of(0x0B000000u + 1999 - static_cast<int>(kept))), nullptr);
}

// A UDP packet from port 53 carrying the message.
Bytes DnsPacket(const Bytes& message, const char* from, const char* to) {
    Bytes p = Ip(17, from, 53, to, 40000, static_cast<std::uint16_t>(28 + message.size()));
    std::copy(message.begin(), message.end(), p.begin() + 28);
    return p;
}

// Holds every lookup until the test opens it, so what a row shows before a lookup ends can be looked at.
class GatedResolver : public test_support::FakeReverseResolver {
public:
    bool LookupName(DWORD addressNetOrder, std::string& name) override {
        {
            std::unique_lock<std::mutex> hold(gate_lock_);
            gate_changed_.wait(hold, [&] { return open_; });
        }
        return test_support::FakeReverseResolver::LookupName(addressNetOrder, name);
    }
    void Open() {
        std::lock_guard<std::mutex> hold(gate_lock_);
        open_ = true;
        gate_changed_.notify_all();
    }

private:
    std::mutex gate_lock_;
    std::condition_variable gate_changed_;
    bool open_ = false;
};

class AnswerNamesInTheTable : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        previous_ = platform::SetReverseResolver(&fake_);
        names_.LookUpInBackground({});
    }
    void TearDown() override {
        fake_.Open();
        names_.WaitForLookups(10000);
        platform::SetReverseResolver(previous_);
        EngineFixture::TearDown();
    }
    GatedResolver fake_;
    platform::ReverseResolver* previous_ = nullptr;
};

TEST_F(AnswerNamesInTheTable, RowsShowTheAnsweredNameAndLookUpOnlyTheRest) {
    names_.SetResolveEnabled(1);
    table_.dnsNames = true;
    table_.ipv6 = true;
    fake_.AddName(V4("192.168.0.2").V4Address(), "me.lan");
    Take(DnsPacket(CnameChain().bytes, "10.0.0.53", "192.168.0.2"));
    Take(Ip(6, "192.168.0.2", 40001, "93.184.216.34", 443, 100));
    Take(Ip6(6, "2001:db8::2", "2606:2800:220:1:248:1893:25c8:1946", Ports(40002, 443, 40)));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 2), "www.example.com") << "at once, from the answer";
    EXPECT_EQ(Cell(2, 2), "www.example.com");
    // The rest show their addresses until their lookups end, on the resolver thread.
    EXPECT_EQ(Cell(1, 0), "192.168.0.2");
    fake_.Open();
    ASSERT_TRUE(names_.WaitForLookups(10000));
    table_.ShowLookedUpNames();
    EXPECT_EQ(Cell(0, 0), "10.0.0.53");
    EXPECT_EQ(Cell(1, 0), "me.lan");
    EXPECT_EQ(Cell(1, 2), "www.example.com");
    EXPECT_EQ(fake_.LookupCount(V4("93.184.216.34").V4Address()), 0)
        << "an answered address is not looked up";
    EXPECT_EQ(fake_.LookupCount(V4("192.168.0.2").V4Address()), 1);
}

// Answers are kept only with both switches on; without the DNS names switch host names are the reverse
// lookups' (the answered address is looked up like any other), without host names there are none.
TEST_F(AnswerNamesInTheTable, AnswersAreKeptOnlyWithHostNamesAndDnsNamesOn) {
    struct Case {
        bool hostNames, dnsNames;
        const char* shown; // the answered address's cell once lookups have ended
    } cases[] = {
        {false, false, "93.184.216.34"},
        {false, true, "93.184.216.34"},
        {true, false, "reverse.example"},
    };
    fake_.AddName(V4("93.184.216.34").V4Address(), "reverse.example");
    fake_.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "host names " << c.hostNames << ", DNS names " << c.dnsNames);
        names_.SetResolveEnabled(c.hostNames);
        table_.dnsNames = c.dnsNames;
        table_.ClearRows();
        Take(DnsPacket(CnameChain().bytes, "10.0.0.53", "192.168.0.2"));
        Take(Ip(6, "192.168.0.2", 40001, "93.184.216.34", 443, 100));
        EXPECT_EQ(table_.answers.Kept(), 0u) << "the response is not even copied";
        ASSERT_TRUE(names_.WaitForLookups(10000));
        table_.ShowLookedUpNames();
        EXPECT_EQ(Cell(1, 2), c.shown);
    }
    EXPECT_EQ(fake_.LookupCount(V4("93.184.216.34").V4Address()), 1);
}

} // namespace
