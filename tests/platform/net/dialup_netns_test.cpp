// Remote access and the connected-state query on real kernel links, in a namespace of the test's own.
#include "platform/net/ras.h"
#include "platform/net/wininet.h"
#include "tests/platform/net/fake_links.h"
#include "tests/support/netns_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <thread>

namespace {

using namespace test_support;

// Gives each test a link root inside its own network namespace, with helpers to add a ppp-like
// link and to list the connections. The tests change links and routes through pair(), then ask the
// RAS and WinINet calls what they see.
class DialUpNamespace : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here before anything is mounted.
        if (IsSkipped() || HasFatalFailure())
            return;
        links_ = std::make_unique<NamespaceLinkRoot>();
        ASSERT_TRUE(links_->error().empty()) << links_->error();
        // No state is forced for the connected query, so it has to work the answer out from the
        // routes and the environment.
        platform::net::SetConnectedStateForTesting(std::nullopt);
        // Proxy variables inherited from the shell that runs the tests would add the PROXY flag to
        // the expected results.
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
    }
    void TearDown() override {
        // The link root goes first: its destructor unmounts a sysfs that was mounted while the
        // base fixture's set-up was in force.
        links_.reset();
        NamespaceTest::TearDown();
    }

    // A tun link named like a ppp link, up, with its own point-to-point addresses.
    std::unique_ptr<TunLink> AddPppLink(const std::string& name = "ppp0") {
        // The kernel removes a tun link that was not made persistent once its descriptor closes,
        // so the caller must keep the returned object for as long as it needs the link.
        auto tun = std::make_unique<TunLink>(name);
        EXPECT_TRUE(tun->ok());
        EXPECT_TRUE(pair().IpLocal("addr add 10.9.0.1 peer 10.9.0.2 dev " + name));
        EXPECT_TRUE(pair().IpLocal("link set " + name + " up"));
        return tun;
    }

    std::vector<RASCONNA> Connections() {
        std::vector<RASCONNA> records(4);
        // The caller states the record size in the first record, and the size argument is the
        // whole array in bytes. Four records are more than these tests ever need; the array is
        // then cut to the count returned.
        records[0].dwSize = sizeof(RASCONNA);
        DWORD size = static_cast<DWORD>(records.size() * sizeof(RASCONNA)), count = 0;
        EXPECT_EQ(RasEnumConnectionsA(records.data(), &size, &count), 0u);
        records.resize(count);
        return records;
    }

    std::unique_ptr<NamespaceLinkRoot> links_;
};

TEST_F(DialUpNamespace, ATunLinkCarryingTrafficIsAConnectionWithItsCounts) {
    auto tun = AddPppLink();
    auto records = Connections();
    ASSERT_EQ(records.size(), 1u); // the veth link and loopback are not connections
    EXPECT_STREQ(records[0].szEntryName, "ppp0");

    std::vector<std::uint8_t> payload(100, 0x5A);
    ASSERT_TRUE(test_support::SendUdpFromHere("10.9.0.2", 9, payload));
    auto packet = tun->Read();
    // The high half of the first byte is the IP version. A read that times out returns an empty
    // packet, which ends the loop and fails the size check: 20 + 8 + 100 = 128.
    while (!packet.empty() && packet[0] >> 4 != 4)
        packet = tun->Read();       // the kernel's own IPv6 chatter on a new link
    ASSERT_EQ(packet.size(), 128u); // IPv4 and UDP headers, then the payload
    ASSERT_TRUE(tun->Write(packet));
    ASSERT_TRUE(tun->Write(packet));

    RAS_STATS s{};
    s.dwSize = sizeof s;
    ASSERT_EQ(RasGetConnectionStatistics(records[0].hrasconn, &s), 0u);
    // The sent counts are only lower bounds, since the kernel may send packets of its own on the
    // link. Only this test writes to the tun, so the received counts are exact: 2 frames of 128
    // bytes.
    EXPECT_GE(s.dwBytesXmited, 128u);
    EXPECT_GE(s.dwFramesXmited, 1u);
    EXPECT_EQ(s.dwBytesRcved, 256u);
    EXPECT_EQ(s.dwFramesRcved, 2u);
}

TEST_F(DialUpNamespace, HangUpWithoutPppdTakesTheLinkDownAndNeedsTheRightToIt) {
    auto tun = AddPppLink();
    HRASCONN handle = Connections().at(0).hrasconn;
    DWORD denied = 0;
    // Capabilities belong to a thread, so the right is dropped in a separate one and the test's
    // own thread keeps it for the hang-up that must succeed. If the drop fails, denied stays 0 and
    // the check below fails.
    std::thread([&] {
        ASSERT_TRUE(test_support::DropCapability(test_support::kCapNetAdmin));
        denied = RasHangUpA(handle);
    }).join();
    EXPECT_EQ(denied, ERROR_ACCESS_DENIED);
    ASSERT_EQ(Connections().size(), 1u); // nothing happened

    EXPECT_EQ(RasHangUpA(handle), 0u);
    // The tun link still exists but is down, so it is no longer listed and its old handle stops
    // being valid.
    EXPECT_TRUE(Connections().empty());
    RAS_STATS s{};
    s.dwSize = sizeof s;
    EXPECT_EQ(RasGetConnectionStatistics(handle, &s), ERROR_INVALID_HANDLE);
}

TEST_F(DialUpNamespace, HangUpOfALinkWithPppdSignalsPppdAndLeavesTheLinkToIt) {
    auto tun = AddPppLink();
    StandInPppd pppd(links_->dir().path(), 57600);
    test_support::WriteFile(links_->run() + "/ppp0.pid", std::to_string(pppd.pid()) + "\n");
    // The second line ties this file to ppp0, and the entry name "provider" comes from the file's
    // name. Without it the entry would be called ppp0, as in the first test.
    test_support::WriteFile(links_->run() + "/ppp-provider.pid", std::to_string(pppd.pid()) + "\nppp0\n");
    auto records = Connections();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szEntryName, "provider");
    RAS_STATS s{};
    s.dwSize = sizeof s;
    ASSERT_EQ(RasGetConnectionStatistics(records[0].hrasconn, &s), 0u);
    EXPECT_EQ(s.dwBps, 57600u);
    EXPECT_EQ(RasHangUpA(records[0].hrasconn), 0u);
    EXPECT_EQ(pppd.WaitForSignal(), SIGTERM);
    EXPECT_EQ(Connections().size(), 1u); // ending the link is pppd's to do
}

TEST_F(DialUpNamespace, ConnectedStateFollowsTheDefaultRouteAndTheProxySettings) {
    // Starts at a value no case expects, so a 0 afterwards shows that the call wrote the flags.
    DWORD flags = 0xFF;
    EXPECT_FALSE(InternetGetConnectedState(&flags, 0)); // no default route yet
    EXPECT_EQ(flags, 0u);

    ASSERT_TRUE(pair().IpLocal(std::string("route add default via ") + test_support::VethPair::kPeerAddress));
    struct Case {
        const char* variable;
        DWORD flags;
    } cases[] = {{nullptr, INTERNET_CONNECTION_LAN},
                 {"http_proxy", INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY},
                 {"HTTPS_PROXY", INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY},
                 {"all_proxy", INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY},
                 {"ALL_PROXY", INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY}};
    for (const auto& c : cases) {
        if (c.variable)
            setenv(c.variable, "http://198.18.0.2:3128", 1);
        EXPECT_TRUE(InternetGetConnectedState(&flags, 0)) << (c.variable ? c.variable : "none");
        EXPECT_EQ(flags, c.flags) << (c.variable ? c.variable : "none");
        if (c.variable)
            unsetenv(c.variable);
    }
    setenv("http_proxy", "", 1); // set but naming nothing
    InternetGetConnectedState(&flags, 0);
    EXPECT_EQ(flags, INTERNET_CONNECTION_LAN);
    unsetenv("http_proxy");

    auto tun = AddPppLink();
    // The default route is replaced, not added to, so the modem flag stands alone. The IPv6
    // default route over veth0 then adds the LAN flag, as the routes of both families count.
    ASSERT_TRUE(pair().IpLocal("route replace default dev ppp0"));
    EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
    EXPECT_EQ(flags, INTERNET_CONNECTION_MODEM);
    ASSERT_TRUE(pair().IpLocal("-6 route add default dev veth0"));
    EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
    EXPECT_EQ(flags, INTERNET_CONNECTION_MODEM | INTERNET_CONNECTION_LAN);
}

} // namespace
