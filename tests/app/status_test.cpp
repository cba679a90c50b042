// The connection status texts through the dialog's timer ticks: over a link root laid out by the test with
// a fixed connected state, and over a real tun link in a namespace of the test's own.
#include "app/status_texts.h"
#include "platform/kernel/modules.h"
#include "platform/net/ras.h"
#include "platform/net/wininet.h"
#include "tests/app/dialog_run.h"
#include "tests/platform/net/fake_links.h"
#include "tests/support/netns_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using namespace test_support;
using platform::net::ConnectedState;
using platform::net::SetConnectedStateForTesting;

constexpr ConnectedState kLan{TRUE, INTERNET_CONNECTION_LAN};
constexpr ConnectedState kModem{TRUE, INTERNET_CONNECTION_MODEM};
constexpr ConnectedState kOffline{FALSE, 0};

// A tick of a timer other than the restart timer: the status refresh without the restart that follows it.
StatusTexts Tick(DialogRun& run) {
    ::SendMessageA(run.hwnd(), WM_TIMER, 1, 0);
    return PublishedStatusTexts();
}

std::vector<std::string> Fields(const StatusTexts& t) {
    return {t.entryName,       t.bytesReceived,   t.bytesSent,     t.lineSpeed,
            t.connectDuration, t.connectionState, t.connectionType};
}

class Status : public ::testing::Test {
public: // the cases of a table set up their links through it
    void SetUp() override { platform::net::RegisterRasModule(); }
    void TearDown() override { SetConnectedStateForTesting(std::nullopt); }

    // A ppp link with its pppd at `speed` bits per second, up for `upForMs`.
    void AddPppLink(const std::string& ifname, std::uint32_t ifindex, const std::string& linkName,
                    unsigned speed, std::int64_t upForMs, std::uint64_t received, std::uint64_t sent) {
        pppds_.push_back(std::make_unique<StandInPppd>(links_.dir().path(), speed));
        std::string pid = std::to_string(pppds_.back()->pid());
        links_.AddLink(ifname, ifindex, kUp | kPointToPoint, kTypePpp);
        links_.SetCounter(ifname, "rx_bytes", received);
        links_.SetCounter(ifname, "tx_bytes", sent);
        links_.WriteRunFile(ifname + ".pid", pid + "\n", upForMs);
        links_.WriteRunFile("ppp-" + linkName + ".pid", pid + "\n" + ifname + "\n", upForMs);
    }

    // A point-to-point link with no pppd behind it, at the kernel's speed in Mbit/s.
    void AddKernelLink(long mbps) {
        links_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypeNone);
        links_.SetSpeedMbps("ppp0", mbps);
    }

    TempDataDir data_;
    FakeLinkRoot links_;
    std::vector<std::unique_ptr<StandInPppd>> pppds_;
};

constexpr std::int64_t kHour = 3600 * 1000;
constexpr std::int64_t kUp25h1m1s = 25 * kHour + 61 * 1000;

TEST_F(Status, TextsAfterTheFirstTick) {
    struct Case {
        const char* name;
        std::function<void(Status&)> links;
        ConnectedState state;
        std::vector<std::string> texts; // EntryName … ConnectionType
    } cases[] = {
        {"no link on a LAN", [](Status&) {}, kLan, {"N/A", "N/A", "N/A", "N/A", "N/A", "Connected", "LAN "}},
        {"LAN behind a proxy",
         [](Status&) {},
         {TRUE, INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY},
         {"N/A", "N/A", "N/A", "N/A", "N/A", "Connected", "LAN Proxy "}},
        {"every kind, in order",
         [](Status&) {},
         {TRUE, 0x01 | 0x02 | 0x04 | 0x20},
         {"N/A", "N/A", "N/A", "N/A", "N/A", "Connected", "LAN Modem Offline Proxy "}},
        {"no way out", [](Status&) {}, kOffline, {"N/A", "N/A", "N/A", "N/A", "N/A", "N/A", ""}},
        {"one link at 54000 bps, up 25 h 1 min 1 s",
         [](Status& s) { s.AddPppLink("ppp0", 4, "dsl", 54000, kUp25h1m1s, 123456, 7890); },
         kModem,
         {"dsl", "123456", "7890", "54000 bps", " 1 hrs :  1 mins :  1 secs", "Connected", "Modem "}},
        {"999999 bps",
         [](Status& s) { s.AddPppLink("ppp0", 4, "isp", 999999, 0, 1, 2); },
         kModem,
         {"isp", "1", "2", "999999 bps", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"1000000 bps",
         [](Status& s) { s.AddPppLink("ppp0", 4, "isp", 1000000, 0, 1, 2); },
         kModem,
         {"isp", "1", "2", "1 Mbps", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"1999999 bps",
         [](Status& s) { s.AddPppLink("ppp0", 4, "isp", 1999999, 0, 1, 2); },
         kModem,
         {"isp", "1", "2", "1 Mbps", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        // Speeds the kernel gives in Mbit/s, for a link without pppd: what the statistics' 32 bits per
        // second cannot hold is not known, like a speed the kernel does not know.
        {"kernel speed 4294 Mb/s",
         [](Status& s) { s.AddKernelLink(4294); },
         kModem,
         {"ppp0", "0", "0", "4294 Mbps", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"kernel speed 4295 Mb/s",
         [](Status& s) { s.AddKernelLink(4295); },
         kModem,
         {"ppp0", "0", "0", "N/A", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"kernel speed 10000 Mb/s, as a tun link says",
         [](Status& s) { s.AddKernelLink(10000); },
         kModem,
         {"ppp0", "0", "0", "N/A", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"no speed known",
         [](Status& s) { s.AddKernelLink(-1); },
         kModem,
         {"ppp0", "0", "0", "N/A", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"counters past 2 GiB",
         [](Status& s) { s.AddPppLink("ppp0", 4, "isp", 9600, 0, 3000000000u, 2); },
         kModem,
         {"isp", "3000000000", "2", "9600 bps", " 0 hrs :  0 mins :  0 secs", "Connected", "Modem "}},
        {"two links: no room for both",
         [](Status& s) {
             s.AddPppLink("ppp0", 4, "one", 54000, 0, 1, 2);
             s.AddPppLink("ppp1", 5, "two", 54000, 0, 3, 4);
         },
         kLan,
         {"N/A", "N/A", "N/A", "N/A", "N/A", "Connected", "LAN "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* link : {"ppp0", "ppp1"})
            links_.RemoveLink(link);
        pppds_.clear();
        c.links(*this);
        SetConnectedStateForTesting(c.state);
        DialogRun run;
        EXPECT_EQ(Fields(PublishedStatusTexts()), std::vector<std::string>(7, "")); // before the first tick
        EXPECT_EQ(Fields(Tick(run)), c.texts);
    }
}

TEST_F(Status, ALinkThatEndsBetweenTwoTicksKeepsItsCounters) {
    AddPppLink("ppp0", 4, "dsl", 54000, kUp25h1m1s, 500, 600);
    SetConnectedStateForTesting(kModem);
    DialogRun run;
    const std::vector<std::string> up = {
        "dsl", "500", "600", "54000 bps", " 1 hrs :  1 mins :  1 secs", "Connected", "Modem "};
    EXPECT_EQ(Fields(Tick(run)), up);

    links_.RemoveLink("ppp0");
    SetConnectedStateForTesting(kLan);
    auto kept = up;
    kept[6] = "LAN ";
    EXPECT_EQ(Fields(Tick(run)), kept);
    SetConnectedStateForTesting(kOffline);
    kept[5] = "N/A"; // the type keeps its last value
    EXPECT_EQ(Fields(Tick(run)), kept);
}

TEST_F(Status, EveryTickRefreshesFirstAndThePageToo) {
    AddPppLink("ppp0", 4, "dsl", 54000, 0, 1, 2);
    SetConnectedStateForTesting(kModem);
    DialogRun run;
    // The page refresh puts the dialog's values back over what the page holds.
    run.view().SetProperty(ids::page::kInterval, platform::kDispidValue, "typed but not changed");
    ::SendMessageA(run.hwnd(), WM_TIMER, ids::RESTART_TIMER, 0);
    EXPECT_EQ(platform::net::ConnectedStateQueriesForTesting(), 1);
    EXPECT_EQ(PublishedStatusTexts().entryName, "dsl");
    EXPECT_EQ(run.Value(ids::page::kInterval), "5");
}

TEST_F(Status, WithoutTheRemoteAccessModuleTheRefreshFindsNoConnection) {
    AddPppLink("ppp0", 4, "dsl", 54000, 0, 1, 2);
    SetConnectedStateForTesting(kModem);
    struct Case {
        const char* name;
        std::function<void()> module;
    } cases[] = {{"no module", [] { platform::UnregisterModule("rasapi32"); }},
                 {"no statistics", [] { platform::net::RegisterRasModule("RasGetConnectionStatistics"); }},
                 {"no enumeration", [] { platform::net::RegisterRasModule("RasEnumConnectionsA"); }}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UnregisterModule("rasapi32");
        c.module();
        DialogRun run;
        EXPECT_EQ(platform::ModuleLoadCount("rasapi32"), 0); // let go again at once
        EXPECT_EQ(Fields(Tick(run)),
                  (std::vector<std::string>{"N/A", "N/A", "N/A", "N/A", "N/A", "Connected", "Modem "}));
    }
    platform::net::RegisterRasModule();
    {
        DialogRun run;
        EXPECT_EQ(platform::ModuleLoadCount("rasapi32"), 1);
        ASSERT_TRUE(run.view().Click(ids::page::kClose));
        run.WaitEnded();
    }
    EXPECT_EQ(platform::ModuleLoadCount("rasapi32"), 0); // Close releases it, as Exit does
}

TEST(StatusJson, EveryTextIsAJsonString) {
    StatusTexts t{"my \"isp\"\\", "1", "2", "3 bps", " 1 hrs :  1 mins :  1 secs", "Connected", "LAN "};
    t.entryName += "\n\xe9";
    EXPECT_EQ(
        StatusTextsJson(t),
        "{\"EntryName\":\"my \\\"isp\\\"\\\\\\u000a\\u00e9\",\"BytesReceived\":\"1\",\"BytesSent\":\"2\","
        "\"LineSpeed\":\"3 bps\",\"ConnectDuration\":\" 1 hrs :  1 mins :  1 secs\","
        "\"ConnectionState\":\"Connected\",\"ConnectionType\":\"LAN \"}");
}

// On a real point-to-point link of the namespace, with the machine's connected state.
class StatusOnRealLinks : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        platform::net::RegisterRasModule();
        SetConnectedStateForTesting(std::nullopt);
        links_ = std::make_unique<NamespaceLinkRoot>();
        ASSERT_TRUE(links_->error().empty()) << links_->error();
    }
    void TearDown() override {
        links_.reset();
        NamespaceTest::TearDown();
    }
    std::unique_ptr<NamespaceLinkRoot> links_;
};

TEST_F(StatusOnRealLinks, ATunLinkNamedLikePppShowsItsByteCounts) {
    TempDataDir data;
    TunLink tun("ppp0");
    ASSERT_TRUE(tun.ok());
    ASSERT_TRUE(pair().IpLocal("addr add 10.9.0.1 peer 10.9.0.2 dev ppp0"));
    ASSERT_TRUE(pair().IpLocal("link set ppp0 up"));
    ASSERT_TRUE(pair().IpLocal("route add default dev ppp0"));
    ASSERT_TRUE(test_support::SendUdpFromHere("10.9.0.2", 9, std::vector<std::uint8_t>(100, 1)));
    auto packet = tun.Read();
    while (!packet.empty() && packet[0] >> 4 != 4)
        packet = tun.Read();
    ASSERT_EQ(packet.size(), 128u);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(tun.Write(packet));

    DialogRun run; // its thread lives in the namespace too
    StatusTexts t = Tick(run);
    EXPECT_EQ(t.entryName, "ppp0");
    EXPECT_EQ(t.bytesReceived, "384");
    EXPECT_GE(std::stoul(t.bytesSent), 128u);
    EXPECT_EQ(t.connectDuration, " 0 hrs :  0 mins :  0 secs");
    EXPECT_EQ(t.lineSpeed, "N/A"); // a tun link says 10000 Mbit/s, more than the statistics can carry
    EXPECT_EQ(t.connectionState, "Connected");
    EXPECT_EQ(t.connectionType, "Modem ");

    // Stop hangs it up: without a pppd the link is taken down, and the next tick finds no connection.
    AccelerationRunFlag() = 1;
    ASSERT_TRUE(run.view().Click(ids::page::kStopTransfer));
    EXPECT_EQ(AccelerationRunFlag().load(), 0);
    t = Tick(run);
    EXPECT_EQ(t.connectionState, "N/A"); // the default route went with the link
    EXPECT_EQ(t.bytesReceived, "384");
}

} // namespace
