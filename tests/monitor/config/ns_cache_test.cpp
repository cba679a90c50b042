/*
 * Checks how CNSCashe turns addresses into names, and when it keeps the result. With lookups off,
 * Resolve gives the address text; with them on, it asks the installed platform::ReverseResolver,
 * on the caller's thread or, after LookUpInBackground, on a thread of the cache. The tests put in
 * a fake, a slow or an IPv6 resolver, or leave the system resolver in place and point it at a test
 * name server. The installed resolver is shared state: SetReverseResolver returns the one it
 * replaces, and each test that changes it puts that one back.
 */
#include "monitor/config/ns_cache.h"

#include "platform/net/netdb.h"
#include "platform/net/resolver.h"
#include "tests/support/fake_reverse_resolver.h"
#include "tests/support/slow_resolver.h"
#include "tests/support/test_name_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Fills the address byte by byte, so that its bytes lie in memory in the order they are written
// whatever the machine's byte order. The name server tests rely on this when they pass a DWORD's
// bytes as the address.
DWORD Address(BYTE a, BYTE b, BYTE c, BYTE d) {
    in_addr in{};
    in.S_un.S_un_b = {a, b, c, d};
    return in.S_un.S_addr;
}

// Puts a fresh fake resolver in place for each test. TearDown runs before the members are
// destroyed, so the installed resolver does not point to a fake that is gone.
class CNSCasheTest : public ::testing::Test {
protected:
    void SetUp() override { previous_ = platform::SetReverseResolver(&fake_); }
    void TearDown() override { platform::SetReverseResolver(previous_); }

    test_support::FakeReverseResolver fake_;
    platform::ReverseResolver* previous_ = nullptr;
};

TEST_F(CNSCasheTest, LookupsOffGiveTheDottedTextAndKeepNothing) {
    CNSCashe cache;
    fake_.AddName(Address(10, 0, 0, 1), "host.example");
    EXPECT_STREQ(cache.Resolve(Address(10, 0, 0, 1)), "10.0.0.1");
    // All bits set is also the value inet_addr returns for an error; here it is an address like
    // others and gets its text.
    EXPECT_STREQ(cache.Resolve(Address(255, 255, 255, 255)), "255.255.255.255");
    EXPECT_EQ(cache.First(), nullptr);
    EXPECT_EQ(cache.FindName(Address(10, 0, 0, 1)), nullptr);
    EXPECT_EQ(fake_.TotalLookups(), 0);
}

TEST_F(CNSCasheTest, EachAddressIsLookedUpOnceAndFailuresAreKeptToo) {
    CNSCashe cache;
    // The switch returns its former state: 0 here, and 1 when it is turned off further down.
    EXPECT_EQ(cache.SetResolveEnabled(1), 0);
    DWORD named = Address(192, 168, 1, 20);
    DWORD unnamed = Address(192, 168, 1, 21);
    fake_.AddName(named, "box.lan");

    const char* first = cache.Resolve(named);
    EXPECT_STREQ(first, "box.lan");
    // This compares pointers, not texts: the second call has to return the very string kept by the
    // first.
    EXPECT_EQ(cache.Resolve(named), first) << "the kept text answers";
    const char* dotted = cache.Resolve(unnamed);
    EXPECT_STREQ(dotted, "192.168.1.21");
    // A failed lookup keeps the dotted text as the name, which is why the unnamed address is asked
    // about only once as well.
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
        // The two middle bytes carry i, so the addresses are all different: i = 2999 is 11 * 256 +
        // 183 and gives 10.11.183.1.
        DWORD a = Address(10, BYTE(i >> 8), BYTE(i), 1);
        // Every third address has a name and the others fail, so the index is tried with both
        // kinds of entry.
        if (i % 3 == 0)
            fake_.AddName(a, std::string("h") + std::to_string(i));
        cache.Resolve(a);
    }
    int count = 0;
    // Walks the whole list and asks the index for each address in it. The count shows that no
    // entry was lost or entered twice.
    for (const CNSCashe::Entry* e = cache.First(); e; e = e->next, ++count)
        EXPECT_EQ(cache.FindName(e->address), e->name);
    EXPECT_EQ(count, 3000);
    EXPECT_EQ(fake_.TotalLookups(), 3000);
}

TEST(GetHostByAddr, BadArgumentsAndTheSystemResolverOnLoopback) {
    EXPECT_EQ(gethostbyaddr(nullptr, 4, AF_INET), nullptr);
    char bytes[4] = {127, 0, 0, 1};
    // A family other than AF_INET is refused, and so, below, is a length other than the four bytes
    // of an IPv4 address.
    EXPECT_EQ(gethostbyaddr(bytes, 4, 23), nullptr);
    EXPECT_EQ(gethostbyaddr(bytes, 3, AF_INET), nullptr);

    // Only when the hosts file names the loopback address, so that no query leaves the machine.
    std::ifstream hosts("/etc/hosts");
    std::string line;
    bool listed = false;
    // Searching backwards from position 0 matches only at the start of the line, so a line that is
    // commented out does not count.
    while (std::getline(hosts, line))
        listed = listed || line.rfind("127.0.0.1", 0) == 0;
    if (!listed)
        GTEST_SKIP() << "/etc/hosts does not name 127.0.0.1";
    hostent* host = gethostbyaddr(bytes, 4, AF_INET);
    ASSERT_NE(host, nullptr);
    EXPECT_GT(std::string(host->h_name).size(), 0u);
    EXPECT_EQ(host->h_addrtype, AF_INET);
    EXPECT_EQ(host->h_length, 4);
    // The address list holds raw bytes, not text, so the length 4 is given to carry the zero bytes
    // into the strings. A null pointer ends the list.
    EXPECT_EQ(std::string(host->h_addr_list[0], 4), std::string(bytes, 4));
    EXPECT_EQ(host->h_addr_list[1], nullptr);
}

} // namespace

using test_support::SlowResolver;

// The resolver is held until Release, which makes the state during a lookup visible: the caller
// has the address text, and nothing is kept or reported yet. The inner block ends the cache, and
// with it its thread, before the former resolver is put back and the slow one is destroyed.
TEST(CNSCasheBackground, TheCallersThreadAnswersWhileTheResolverTakesItsTime) {
    SlowResolver slow;
    platform::ReverseResolver* previous = platform::SetReverseResolver(&slow);
    {
        CNSCashe cache;
        // Atomic because the callback runs on the cache's side while this thread reads the count.
        std::atomic<int> told{0};
        cache.LookUpInBackground([&] { ++told; });
        cache.SetResolveEnabled(1);
        DWORD address = Address(10, 9, 8, 7);
        // The address text at once, while the lookup is held on the resolver thread.
        EXPECT_STREQ(cache.Resolve(address), "10.9.8.7");
        slow.WaitHeld();
        EXPECT_FALSE(slow.Released()) << "Resolve came back before the lookup ended";
        EXPECT_STREQ(cache.Resolve(address), "10.9.8.7") << "asked again: still the address, one lookup";
        EXPECT_EQ(cache.FindName(address), nullptr);
        EXPECT_TRUE(cache.TakeLookedUp().empty());

        slow.Release();
        ASSERT_TRUE(cache.WaitForLookups(10000));
        // The host is told after the entry is kept, outside the cache's lock.
        ASSERT_TRUE(test_support::Eventually([&] { return told.load() != 0; }));
        EXPECT_EQ(told.load(), 1);
        // Takes the addresses whose lookups have ended. Two calls of Resolve during the lookup led
        // to one entry, not two.
        std::vector<NetAddress> looked = cache.TakeLookedUp();
        ASSERT_EQ(looked.size(), 1u);
        EXPECT_EQ(looked[0], NetAddress::V4(address));
        const char* name = cache.FindName(address);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, "slow.example");
        EXPECT_EQ(cache.Resolve(address), name) << "the kept name answers from now on";
        EXPECT_EQ(cache.First()->address, address);
    }
    platform::SetReverseResolver(previous);
}

// The threads of this process with the name.
static int ThreadsNamed(const std::string& name) {
    int count = 0;
    // Linux has one folder here for each thread of the process, and its comm file holds the
    // thread's name. A thread that ends during the walk leaves nothing to read and is not counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        count += std::getline(comm, line) && line == name;
    }
    return count;
}

// The lookup has to be held when the cache's destructor starts, yet somebody must release it or
// the destructor could not return. A second thread does that once ending is set. The flag, the
// counter and the thread are declared outside the block because they are used after the cache has
// gone.
TEST(CNSCasheBackground, ItsEndWaitsForALookupOfTheTestBackend) {
    SlowResolver slow;
    platform::ReverseResolver* previous = platform::SetReverseResolver(&slow);
    std::atomic<bool> ending{false};
    std::atomic<int> told{0};
    std::thread releaser;
    {
        CNSCashe cache;
        cache.LookUpInBackground([&] { ++told; });
        cache.SetResolveEnabled(1);
        cache.Resolve(Address(10, 1, 1, 1));
        // Without this wait the cache could end before its thread had entered the resolver, and
        // the test would show nothing.
        slow.WaitHeld();
        releaser = std::thread([&] {
            test_support::Eventually([&] { return ending.load(); });
            slow.Release();
        });
        // The last statement of the block, so the cache's destructor follows at once while the
        // releaser wakes up.
        ending = true;
    }
    EXPECT_EQ(slow.Inside(), 0) << "the cache ended while its thread was inside the backend";
    EXPECT_EQ(told.load(), 0) << "an answer that came while the cache ended is dropped";
    // Joined before slow and ending, which the thread uses, are destroyed; a std::thread destroyed
    // unjoined would end the program.
    releaser.join();
    platform::SetReverseResolver(previous);
}

using test_support::TestNameServer;

// Through the system resolver, lookups run side by side: every question reaches the name server while it
// holds the first, and each answer is kept and told.
TEST(CNSCasheSystemResolver, LookupsRunSideBySideAndTheirNamesAreKept) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    const BYTE six[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    server.AddName(six, true, "six.test.example");
    constexpr int kAddresses = 20;
    for (int i = 1; i < kAddresses; i += 2) { // every other address has a name
        DWORD a = Address(192, 0, 2, BYTE(i));
        server.AddName(reinterpret_cast<const BYTE*>(&a), false, "h" + std::to_string(i) + ".test.example");
    }
    // Held from before the first question, so no answer can make room for a later lookup. Lookups
    // made one after another would stop at a single question.
    server.Hold(true);
    std::atomic<int> told{0};
    // Declared after the server and the counter, so the cache ends first and its callback does not
    // meet a destroyed counter.
    CNSCashe cache;
    cache.LookUpInBackground([&] { ++told; });
    cache.SetResolveEnabled(1);
    for (int i = 0; i < kAddresses; ++i)
        EXPECT_STREQ(cache.Resolve(Address(192, 0, 2, BYTE(i))), ("192.0.2." + std::to_string(i)).c_str());
    EXPECT_STREQ(cache.Resolve(NetAddress::V6(six)), "2001:db8::1234");
    // Twenty IPv4 addresses and one IPv6 address make 21 questions.
    ASSERT_TRUE(test_support::Eventually([&] { return server.Questions() == kAddresses + 1; }))
        << server.Questions() << " questions reached the name server while it held them";

    server.Hold(false);
    ASSERT_TRUE(cache.WaitForLookups(30000));
    ASSERT_TRUE(test_support::Eventually([&] { return told.load() > 0; }));
    // Failed lookups are reported as well: all 21 addresses come back, though only ten of the IPv4
    // ones have names.
    EXPECT_EQ(cache.TakeLookedUp().size(), std::size_t{kAddresses + 1});
    for (int i = 0; i < kAddresses; ++i) {
        const char* name = cache.FindName(Address(192, 0, 2, BYTE(i)));
        ASSERT_NE(name, nullptr) << i;
        EXPECT_EQ(std::string(name),
                  i % 2 ? "h" + std::to_string(i) + ".test.example" : "192.0.2." + std::to_string(i));
    }
    const char* name6 = cache.FindName(NetAddress::V6(six));
    ASSERT_NE(name6, nullptr);
    EXPECT_STREQ(name6, "six.test.example");
    EXPECT_EQ(server.Questions(), kAddresses + 1) << "each address is asked about once";
}

// The cache's end does not wait for lookups the name server holds (the system resolver would wait for
// its time-out and ask again): they are cancelled, the host is never told, and no thread of the cache is
// left when the end returns.
TEST(CNSCasheSystemResolver, ItsEndCancelsTheLookupsStillRunning) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    DWORD address = Address(192, 0, 2, 77);
    server.AddName(reinterpret_cast<const BYTE*>(&address), false, "late.test.example");
    server.Hold(true);
    // Counted beforehand because only the change matters; the process may have other threads of
    // that name.
    const int before = ThreadsNamed("resolver");
    std::atomic<int> told{0};
    {
        CNSCashe cache;
        cache.LookUpInBackground([&] { ++told; });
        cache.SetResolveEnabled(1);
        cache.Resolve(address);
        // Waits until the question has arrived, so that the cache ends during a running lookup and
        // not before it began.
        ASSERT_TRUE(test_support::Eventually([&] { return server.Questions() == 1; }));
        EXPECT_EQ(ThreadsNamed("resolver"), before + 1);
    }
    EXPECT_EQ(ThreadsNamed("resolver"), before) << "the resolver thread ended with the cache";
    EXPECT_EQ(server.Questions(), 1) << "the cache waited until the resolver asked again";
    server.Hold(false); // the answer comes to nobody
    EXPECT_EQ(told.load(), 0);
}

// StopLookingUp ends the thread as the end does; the cache still answers what it knows and gives other
// addresses their text without a lookup.
TEST(CNSCasheSystemResolver, AfterStopLookingUpNewAddressesAnswerWithTheirText) {
    TestNameServer server;
    ASSERT_TRUE(server.Ok());
    test_support::NameServersForTest servers(server.Servers());
    DWORD known = Address(192, 0, 2, 1);
    server.AddName(reinterpret_cast<const BYTE*>(&known), false, "known.test.example");
    CNSCashe cache;
    // An empty function: lookups run in the background and nobody is told.
    cache.LookUpInBackground({});
    cache.SetResolveEnabled(1);
    cache.Resolve(known);
    ASSERT_TRUE(cache.WaitForLookups(30000));
    cache.StopLookingUp();
    EXPECT_STREQ(cache.Resolve(known), "known.test.example");
    EXPECT_STREQ(cache.Resolve(Address(192, 0, 2, 2)), "192.0.2.2");
    // With a time of 0 this can only be true if no lookup is pending, so the address asked after
    // the stop was not queued.
    EXPECT_TRUE(cache.WaitForLookups(0)) << "nothing waits";
    EXPECT_EQ(server.Questions(), 1);
    // The text given after the stop is not kept as an entry, unlike the text of a lookup that
    // failed.
    EXPECT_EQ(cache.FindName(Address(192, 0, 2, 2)), nullptr);
}

TEST(CNSCasheIpv6, AddressTextAndKeptNames) {
    // Names only addresses whose last byte is 1, so one finds its name and two fails. IPv4
    // questions all fail.
    class Six : public platform::ReverseResolver {
    public:
        bool LookupName(DWORD, std::string&) override { return false; }
        bool LookupName6(const BYTE* a, std::string& name) override {
            if (a[15] != 1)
                return false;
            name = "six.example";
            return true;
        }
    } six;
    platform::ReverseResolver* previous = platform::SetReverseResolver(&six);
    BYTE one[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    BYTE two[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    CNSCashe cache;
    EXPECT_STREQ(cache.Resolve(NetAddress::V6(one)), "2001:db8::1");
    EXPECT_EQ(cache.FindName(NetAddress::V6(one)), nullptr);
    // LookUpInBackground was not called, so the next Resolve asks on this thread and has the name
    // straight away.
    cache.SetResolveEnabled(1);
    EXPECT_STREQ(cache.Resolve(NetAddress::V6(one)), "six.example");
    EXPECT_STREQ(cache.Resolve(NetAddress::V6(two)), "2001:db8::2");
    EXPECT_STREQ(cache.FindName(NetAddress::V6(two)), "2001:db8::2");
    platform::SetReverseResolver(previous);
}
