/*
 * Checks reverse name lookups that run in the background, against a name server the test runs
 * itself. A lookup is started with a callback, counts as pending until it ends, and delivers its
 * answer only while the caller is inside Wait. Each test points the system resolver at its server
 * before it asks anything. Besides names for both address families, the tests cover lookups cut
 * off by the object's end and a backend that takes the resolver's place.
 */
#include "platform/net/reverse_lookups.h"

#include "platform/net/resolver.h"
#include "tests/support/fake_reverse_resolver.h"
#include "tests/support/test_name_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using test_support::TestNameServer;

// A lookup that finds no name also ends, so ended is kept apart from found.
struct Result {
    bool ended = false, found = false;
    std::string name;
};

// The callback keeps the bare pointer, so the Result must stay in place until the lookup has ended
// or been cancelled.
platform::ReverseLookups::Done Into(Result* r) {
    return [r](bool found, const std::string& name) {
        r->ended = true;
        r->found = found;
        r->name = name;
    };
}

// Calls Wait again and again, since one call may return with lookups still pending. False means
// that some were left when the time ran out.
bool WaitAll(platform::ReverseLookups& lookups) {
    return test_support::Eventually([&] {
        lookups.Wait(100);
        return lookups.Pending() == 0;
    });
}

TEST(ReverseLookups, NamesFromTheNameServerForBothFamiliesAndNoneForTheRest) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    struct Case {
        const char* address;
        const char* name; // null: the server has none
    } cases[] = {
        {"192.0.2.1", "one.test.example"},
        {"192.0.2.2", nullptr},
        {"2001:db8::1", "six.test.example"},
        {"2001:db8::2", nullptr},
    };
    std::vector<std::vector<BYTE>> addresses;
    for (const Case& c : cases) {
        // Room for the longer family first, then cut to 4 bytes for IPv4. The size later tells Ask
        // which family it is.
        std::vector<BYTE> a(16);
        bool six = std::string(c.address).find(':') != std::string::npos;
        ASSERT_EQ(inet_pton(six ? AF_INET6 : AF_INET, c.address, a.data()), 1);
        a.resize(six ? 16 : 4);
        if (c.name)
            server.AddName(a.data(), six, c.name);
        addresses.push_back(a);
    }

    platform::ReverseLookups lookups;
    // Given its full size at once, because growing it later would move the results that the
    // callbacks point to.
    std::vector<Result> results(std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        lookups.Ask(addresses[i].data(), addresses[i].size() == 16, Into(&results[i]));
    EXPECT_EQ(lookups.Pending(), std::size(cases));
    for (const Result& r : results)
        EXPECT_FALSE(r.ended) << "answers come in Wait, not in Ask";
    ASSERT_TRUE(WaitAll(lookups));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_TRUE(results[i].ended) << cases[i].address;
        EXPECT_EQ(results[i].found, cases[i].name != nullptr) << cases[i].address;
        EXPECT_EQ(results[i].name, cases[i].name ? cases[i].name : "") << cases[i].address;
    }

    // The blocking forms ask the same resolver.
    std::string name;
    DWORD one;
    // Copied byte for byte, so the number holds the address in network order on any machine.
    std::memcpy(&one, addresses[0].data(), 4);
    EXPECT_TRUE(platform::SystemReverseLookup(one, name));
    EXPECT_EQ(name, "one.test.example");
    EXPECT_TRUE(platform::SystemReverseLookup6(addresses[2].data(), name));
    EXPECT_EQ(name, "six.test.example");
    EXPECT_FALSE(platform::SystemReverseLookup6(addresses[3].data(), name));
}

// Lookups the name server holds when the object goes are cancelled: their callbacks never run, and
// nothing of them is left in the resolver library (the leak checker of the sanitizer build sees to that).
TEST(ReverseLookups, GoingCancelsTheLookupsStillRunningUnheard) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    // Set before asking, so no answer can arrive and end a lookup early.
    server.Hold(true);
    int heard = 0;
    {
        // Lives in a block of its own, so it is gone before heard is checked, while heard outlives
        // the callbacks that refer to it.
        platform::ReverseLookups lookups;
        const BYTE a[4] = {192, 0, 2, 10}, b[4] = {192, 0, 2, 11};
        lookups.Ask(a, false, [&](bool, const std::string&) { ++heard; });
        lookups.Ask(b, false, [&](bool, const std::string&) { ++heard; });
        // Waits until both questions have reached the server, so the lookups are really under way
        // when the object goes.
        ASSERT_TRUE(test_support::Eventually([&] {
            lookups.Wait(10);
            return server.Questions() == 2;
        }));
        EXPECT_EQ(lookups.Pending(), 2u);
    }
    server.Hold(false);
    EXPECT_EQ(heard, 0);
}

// With a test backend installed, Ask goes to it (inside Wait) and AskSystem still to the system resolver.
TEST(ReverseLookups, TheTestBackendAnswersInsideWaitAndAskSystemPassesItBy) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    const BYTE address[4] = {192, 0, 2, 5};
    server.AddName(address, false, "system.test.example");
    test_support::FakeReverseResolver fake;
    DWORD v4;
    std::memcpy(&v4, address, 4);
    fake.AddName(v4, "fake.test.example");
    // The backend is set for the whole process, so the previous one is kept and put back at the
    // end, before fake goes.
    platform::ReverseResolver* previous = platform::SetReverseResolver(&fake);

    platform::ReverseLookups lookups;
    Result viaBackend, viaSystem;
    lookups.Ask(address, false, Into(&viaBackend));
    lookups.AskSystem(address, false, Into(&viaSystem));
    EXPECT_EQ(fake.TotalLookups(), 0) << "nothing is looked up before Wait";
    ASSERT_TRUE(WaitAll(lookups));
    EXPECT_EQ(viaBackend.name, "fake.test.example");
    EXPECT_EQ(viaSystem.name, "system.test.example");
    // One lookup on each side shows that neither request was also sent to the other resolver.
    EXPECT_EQ(fake.TotalLookups(), 1);
    EXPECT_EQ(server.Questions(), 1);
    platform::SetReverseResolver(previous);
}

} // namespace
