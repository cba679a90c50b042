// The address type one key of the flow table, the name cache and the answers table serves for both
// families: its text, and that an IPv4 address never meets an IPv6 one with the same leading bytes.
#include "monitor/address/net_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <unordered_set>

namespace {

NetAddress Parse(const char* text) {
    BYTE bytes[16] = {};
    if (inet_pton(AF_INET, text, bytes) == 1) {
        DWORD v4;
        std::memcpy(&v4, bytes, 4);
        return NetAddress::V4(v4);
    }
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes), 1) << text;
    return NetAddress::V6(bytes);
}

TEST(NetAddressTest, FormatsEachFamilyAsItsStandardText) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.0.100.9", "10.0.100.9"}, // one, two and three digits, no leading zeros
        {"172.16.5.210", "172.16.5.210"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"}, // RFC 5952: the longest zero run goes
        {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
        {"::", "::"},
        {"::ffff:192.0.2.1", "::ffff:192.0.2.1"}, // a mapped address keeps its IPv4 tail
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        char text[NetAddress::kTextSize];
        EXPECT_STREQ(Parse(c.in).Format(text), c.out) << c.in;
    }
}

TEST(NetAddressTest, AnIpv4AddressIsNeverTheIpv6AddressWithItsBytes) {
    const NetAddress v4 = Parse("192.0.2.1");
    BYTE sixteen[16] = {192, 0, 2, 1};
    const NetAddress v6 = NetAddress::V6(sixteen);

    EXPECT_TRUE(v4.IsV4());
    EXPECT_FALSE(v6.IsV4());
    EXPECT_NE(v4, v6);
    EXPECT_EQ(v4, Parse("192.0.2.1"));
    EXPECT_EQ(v4.V4Address(), htonl(0xC0000201));
    EXPECT_EQ(v6.V4Address(), 0u);

    std::unordered_set<NetAddress, NetAddressHash> set{v4, v6, Parse("192.0.2.1")};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
