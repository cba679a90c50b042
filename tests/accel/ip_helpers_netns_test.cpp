// The address table and the IP helper routines on the kernel tables of a namespace of the test's own:
// loopback and one veth interface holding 198.18.0.1/24.
#include "accel/ip_helpers.h"
#include "accel/local_address_table.h"
#include "platform/net/iphlpapi.h"
#include "platform/net/winsock.h"
#include "tests/support/netns_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using test_support::VethPair;

class AddressRoutinesTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        InterfaceIndexes() = {};
        LocalAddresses() = {};
    }
    void TearDown() override {
        SetAdapterListAllocator(nullptr);
        SetAccelMessageBox(nullptr);
        NamespaceTest::TearDown();
    }

    // Runs ip commands, one per line, in the local namespace in one go.
    void IpBatch(const std::string& batch) {
        char path[] = "/tmp/rl-batch-XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, batch.data(), batch.size()), static_cast<ssize_t>(batch.size()));
        close(fd);
        EXPECT_TRUE(pair().IpLocal(std::string("-batch ") + path));
        unlink(path);
    }

    // Adds count addresses 10.1.x.y/16 to the veth interface.
    void AddManyAddresses(int count) {
        std::string batch;
        for (int i = 1; i <= count; ++i)
            batch += "addr add 10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) +
                     "/16 dev veth0\n";
        IpBatch(batch);
    }

    DWORD EntryContext(const char* address) {
        ULONG size = 0;
        GetAdaptersInfo(nullptr, &size);
        std::vector<char> buffer(size);
        if (GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size) != NO_ERROR)
            return 0;
        for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
            for (auto* e = &a->IpAddressList; e; e = e->Next)
                if (std::string(e->IpAddress.String) == address)
                    return e->Context;
        return 0;
    }
};

TEST_F(AddressRoutinesTest, FillWritesTheAddressesInTheSystemsOrder) {
    AddressRecord table[kLocalAddressCapacity] = {};
    ASSERT_EQ(FillLocalAddressTable(table, kLocalAddressCapacity), 2);
    EXPECT_STREQ(table[0].address, "127.0.0.1");
    EXPECT_STREQ(table[0].mask, "255.0.0.0");
    EXPECT_STREQ(table[1].address, VethPair::kLocalAddress);
    EXPECT_STREQ(table[1].mask, "255.255.255.0");
    EXPECT_STREQ(table[2].address, "");
}

TEST_F(AddressRoutinesTest, FillStopsAtTheCapacityAndLeavesLaterRecordsAlone) {
    AddressRecord table[kLocalAddressCapacity] = {};
    // 110 fits the work buffer of 116 rows; 150 does not.
    for (int extra : {110, 150}) {
        AddManyAddresses(extra);
        ASSERT_EQ(FillLocalAddressTable(table, kLocalAddressCapacity), kLocalAddressCapacity) << extra;
        EXPECT_STREQ(table[0].address, "127.0.0.1");
        EXPECT_STREQ(table[1].address, VethPair::kLocalAddress);
        EXPECT_STREQ(table[2].address, "10.1.0.1");
        EXPECT_STREQ(table[2].mask, "255.255.0.0");
        EXPECT_STREQ(table[99].address, "10.1.0.98");
        ASSERT_TRUE(pair().IpLocal("addr flush dev veth0 to 10.1.0.0/16"));
    }
    // A smaller table afterwards: the records past the new count keep their texts.
    ASSERT_EQ(FillLocalAddressTable(table, kLocalAddressCapacity), 2);
    EXPECT_STREQ(table[2].address, "10.1.0.1");
    EXPECT_STREQ(table[99].address, "10.1.0.98");
}

TEST_F(AddressRoutinesTest, FindAddressContextMatchesTheFirstEntryThatBeginsWithTheText) {
    ASSERT_TRUE(pair().IpLocal("addr add 10.0.0.12/8 dev veth0"));
    ASSERT_TRUE(pair().IpLocal("addr add 10.0.0.1/8 dev veth0"));
    const DWORD first = EntryContext(VethPair::kLocalAddress), twelve = EntryContext("10.0.0.12");
    ASSERT_NE(twelve, 0u);
    EXPECT_EQ(FindAddressContext("10.0.0.1"), twelve);
    EXPECT_EQ(FindAddressContext("10.0.0.12"), twelve);
    EXPECT_EQ(FindAddressContext(""), first);
    EXPECT_EQ(FindAddressContext("10.0.0.2"), 0u);
    EXPECT_EQ(FindAddressContext("10.0.0.12.345678901"), 0u);
    EXPECT_EQ(FindAddressContext(nullptr), 0u);

    // An adapter without an address, listed first as "0.0.0.0" with context 0, is still the first match:
    // the lookup must not go on to another adapter's entry.
    ASSERT_TRUE(pair().IpLocal("link add rl-x type veth peer name rl-y"));
    ASSERT_TRUE(pair().IpLocal("addr add 10.9.0.1/24 dev rl-x"));
    ASSERT_TRUE(pair().IpLocal("link set rl-x up"));
    ASSERT_TRUE(pair().IpLocal("addr flush dev veth0"));
    const DWORD other = EntryContext("10.9.0.1");
    ASSERT_NE(other, 0u);
    EXPECT_EQ(FindAddressContext(""), 0u);
    EXPECT_EQ(FindAddressContext("0.0.0.0"), 0u);
    EXPECT_EQ(FindAddressContext("10.9.0.1"), other);
    EXPECT_EQ(DeleteLocalAddress(""), 1);
    EXPECT_EQ(EntryContext("10.9.0.1"), other) << "nothing deleted";
}

struct ShownMessage {
    std::string text, caption;
    unsigned type = 99;
    int count = 0;
} g_shown;

TEST_F(AddressRoutinesTest, NoMemoryForTheAdapterListShowsTheMessageAndFindsNothing) {
    g_shown = {};
    SetAccelMessageBox([](const char* text, const char* caption, unsigned type) {
        g_shown = {text, caption, type, g_shown.count + 1};
        return 1;
    });
    SetAdapterListAllocator([](std::size_t) -> void* { return nullptr; });
    EXPECT_EQ(FindAddressContext(VethPair::kLocalAddress), 0u);
    EXPECT_EQ(g_shown.count, 1);
    EXPECT_EQ(g_shown.text, "Malloc Failed");
    EXPECT_EQ(g_shown.caption, "MALLOC");
    EXPECT_EQ(g_shown.type, 0u); // MB_OK
    EXPECT_EQ(DeleteLocalAddress(VethPair::kLocalAddress), 1);
    EXPECT_EQ(g_shown.count, 2);
}

TEST_F(AddressRoutinesTest, AddedAddressGoesToTheFirstInterfaceAndCanBeDeleted) {
    ASSERT_EQ(AddLocalAddress("10.5.5.5", "255.255.255.0"), 0);
    AddressRecord table[kLocalAddressCapacity] = {};
    ASSERT_EQ(FillLocalAddressTable(table, kLocalAddressCapacity), 3);
    EXPECT_STREQ(table[2].address, "10.5.5.5");
    EXPECT_STREQ(table[2].mask, "255.255.255.0");
    EXPECT_EQ(AddLocalAddress("10.5.5.5", "255.255.255.0"), 1); // already there
    EXPECT_EQ(AddLocalAddress("10.5.5.6", "255.0.255.0"), 1);
    EXPECT_EQ(DeleteLocalAddress("10.5.5.5"), 0);
    EXPECT_EQ(FillLocalAddressTable(table, kLocalAddressCapacity), 2);
    EXPECT_EQ(DeleteLocalAddress("10.5.5.5"), 1);
    EXPECT_EQ(DeleteLocalAddress("203.0.113.9"), 1);
}

TEST_F(AddressRoutinesTest, InterfaceListIsReadAtTheFirstAddOnly) {
    const DWORD veth = static_cast<DWORD>(pair().localIndex());
    ASSERT_EQ(AddLocalAddress("10.5.5.5", "255.255.255.0"), 0);
    InterfaceIndexCache& cache = InterfaceIndexes();
    EXPECT_TRUE(cache.filled);
    EXPECT_EQ(cache.count, 1);
    EXPECT_EQ(cache.indexes[0], veth);

    cache.indexes[0] = 9999; // a second add that read the list again would not see this
    EXPECT_EQ(AddLocalAddress("10.5.5.6", "255.255.255.0"), 1);

    EXPECT_TRUE(CacheInterfaceIndexes());
    EXPECT_EQ(cache.indexes[0], veth);
    EXPECT_EQ(AddLocalAddress("10.5.5.6", "255.255.255.0"), 0);
}

TEST_F(AddressRoutinesTest, InterfaceCacheKeepsAtMost20AndKeepsItsContentsWhenTheReadFails) {
    std::string add, remove;
    for (int i = 0; i < 13; ++i) {
        const std::string n = std::to_string(i);
        for (const char* line :
             {"link add x%s type veth peer name y%s\n", "link set x%s up\n", "link set y%s up\n"}) {
            char text[64];
            std::snprintf(text, sizeof text, line, n.c_str(), n.c_str());
            add += text;
        }
        remove.append("link del x").append(n).append("\n");
    }
    IpBatch(add);
    ASSERT_TRUE(CacheInterfaceIndexes());
    InterfaceIndexCache& cache = InterfaceIndexes();
    EXPECT_EQ(cache.count, kInterfaceIndexCapacity);
    EXPECT_EQ(cache.indexes[0], static_cast<DWORD>(pair().localIndex()));

    InterfaceIndexCache before = cache;
    ASSERT_TRUE(pair().IpLocal("link set veth0 down"));
    IpBatch(remove);
    EXPECT_FALSE(CacheInterfaceIndexes());
    EXPECT_EQ(cache.count, before.count);
    EXPECT_EQ(std::memcmp(cache.indexes, before.indexes, sizeof cache.indexes), 0);
}

} // namespace
