// The DNS answers' decoder and the bounded names table; and the traffic table showing an answer's name for
// a row's address at once, the reverse lookup only for addresses no answer named, off the table's thread.
#include "monitor/engine/dns_answers.h"

#include "platform/net/resolver.h"
#include "tests/monitor/engine/dns_message.h"
#include "tests/monitor/engine/engine_fixture.h"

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

// A UDP packet from port 53 carrying the message.
Bytes DnsPacket(const Bytes& message, const char* from, const char* to) {
    Bytes p = Ip(17, from, 53, to, 40000, static_cast<std::uint16_t>(28 + message.size()));
    std::copy(message.begin(), message.end(), p.begin() + 28);
    return p;
}

// Holds every lookup until the test opens it, so what a row shows before a lookup ends can be looked at.
class GatedResolver : public platform::FakeReverseResolver {
public:
    bool LookupName(DWORD addressNetOrder, std::string& name) override {
        {
            std::unique_lock<std::mutex> hold(gate_lock_);
            gate_changed_.wait(hold, [&] { return open_; });
        }
        return FakeReverseResolver::LookupName(addressNetOrder, name);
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

TEST_F(AnswerNamesInTheTable, WithHostNamesOffAnswersAreNotDecoded) {
    Take(DnsPacket(CnameChain().bytes, "10.0.0.53", "192.168.0.2"));
    Take(Ip(6, "192.168.0.2", 40001, "93.184.216.34", 443, 100));
    EXPECT_EQ(table_.answers.Size(), 0u);
    EXPECT_EQ(Cell(1, 2), "93.184.216.34");
    EXPECT_EQ(fake_.TotalLookups(), 0);
}

} // namespace
