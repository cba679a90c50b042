#include "monitor/config/ns_cache.h"

#include "platform/net/netdb.h"
#include "platform/net/resolver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

DWORD Address(BYTE a, BYTE b, BYTE c, BYTE d) {
    in_addr in{};
    in.S_un.S_un_b = {a, b, c, d};
    return in.S_un.S_addr;
}

class CNSCasheTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::SetReverseResolver(&fake_); }
    void TearDown() override { platform::SetReverseResolver(previous_); }

    platform::FakeReverseResolver fake_;
    platform::ReverseResolver* previous_ = nullptr;
};

TEST_F(CNSCasheTest, LookupsOffGiveTheDottedTextAndKeepNothing) {
    CNSCashe cache;
    fake_.AddName(Address(10, 0, 0, 1), "host.example");
    EXPECT_STREQ(cache.Resolve(Address(10, 0, 0, 1)), "10.0.0.1");
    EXPECT_STREQ(cache.Resolve(Address(255, 255, 255, 255)), "255.255.255.255");
    EXPECT_EQ(cache.First(), nullptr);
    EXPECT_EQ(cache.FindName(Address(10, 0, 0, 1)), nullptr);
    EXPECT_EQ(fake_.TotalLookups(), 0);
}

TEST_F(CNSCasheTest, EachAddressIsLookedUpOnceAndFailuresAreKeptToo) {
    CNSCashe cache;
    EXPECT_EQ(cache.SetResolveEnabled(1), 0);
    DWORD named = Address(192, 168, 1, 20);
    DWORD unnamed = Address(192, 168, 1, 21);
    fake_.AddName(named, "box.lan");

    const char* first = cache.Resolve(named);
    EXPECT_STREQ(first, "box.lan");
    EXPECT_EQ(cache.Resolve(named), first) << "the kept text answers";
    const char* dotted = cache.Resolve(unnamed);
    EXPECT_STREQ(dotted, "192.168.1.21");
    EXPECT_EQ(cache.Resolve(unnamed), dotted);
    EXPECT_EQ(fake_.LookupCount(named), 1);
    EXPECT_EQ(fake_.LookupCount(unnamed), 1);

    // Kept texts do not depend on the sockets library's conversion buffer.
    in_addr other{};
    other.S_un.S_addr = Address(1, 2, 3, 4);
    inet_ntoa(other);
    EXPECT_STREQ(dotted, "192.168.1.21");

    EXPECT_EQ(cache.FindName(Address(8, 8, 8, 8)), nullptr);
    EXPECT_EQ(cache.SetResolveEnabled(0), 1);
    EXPECT_EQ(cache.FindName(named), first) << "FindName ignores the switch";
    EXPECT_STREQ(cache.Resolve(named), "192.168.1.20") << "with lookups off nothing kept is used";
    EXPECT_EQ(cache.First()->address, unnamed) << "newest first";
    EXPECT_EQ(cache.First()->next->address, named);
}

TEST_F(CNSCasheTest, IndexAnswersAsTheListDoesForManyAddresses) {
    CNSCashe cache;
    cache.SetResolveEnabled(1);
    for (int i = 0; i < 3000; ++i) {
        DWORD a = Address(10, BYTE(i >> 8), BYTE(i), 1);
        if (i % 3 == 0)
            fake_.AddName(a, std::string("h") + std::to_string(i));
        cache.Resolve(a);
    }
    int count = 0;
    for (const CNSCashe::Entry* e = cache.First(); e; e = e->next, ++count)
        EXPECT_EQ(cache.FindName(e->address), e->name);
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(fake_.TotalLookups(), 3000);
}

TEST(GetHostByAddr, BadArgumentsAndTheSystemResolverOnLoopback) {
    EXPECT_EQ(gethostbyaddr(nullptr, 4, AF_INET), nullptr);
    char bytes[4] = {127, 0, 0, 1};
    EXPECT_EQ(gethostbyaddr(bytes, 4, 23), nullptr);
    EXPECT_EQ(gethostbyaddr(bytes, 3, AF_INET), nullptr);

    // Only when the hosts file names the loopback address, so that no query leaves the machine.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    while (std::getline(hosts, line))
        listed = listed || line.rfind("127.0.0.1", 0) == 0;
    if (!listed)
        GTEST_SKIP() << "/etc/hosts does not name 127.0.0.1";
    hostent* host = gethostbyaddr(bytes, 4, AF_INET);
    ASSERT_NE(host, nullptr);
    EXPECT_GT(std::string(host->h_name).size(), 0u);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    EXPECT_EQ(std::string(host->h_addr_list[0], 4), std::string(bytes, 4));
    EXPECT_EQ(host->h_addr_list[1], nullptr);
}

} // namespace
