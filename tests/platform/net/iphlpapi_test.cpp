// IP Helper over the kernel's tables of a namespace of the test's own: loopback and one veth interface.
#include "platform/net/iphlpapi.h"
#include "platform/net/winsock.h"
#include "tests/support/netns_fixture.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::VethPair;

// One row of the address table with its addresses as text, so a failed comparison prints something
// readable.
struct Row {
    std::string address, mask;
    DWORD index;
};

// The value is already in network byte order, as the table stores it. inet_ntoa returns a shared
// buffer, and returning a string copies it before the next call overwrites it.
std::string Text(DWORD address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

class IpHelperTest : public NamespaceTest {
protected:
    // Asks for the size with no buffer, then fills one of exactly that size. The returned size
    // must be the table's head plus its rows and nothing more.
    std::vector<Row> AddressTable(BOOL order) {
        ULONG size = 0;
        EXPECT_EQ(GetIpAddrTable(nullptr, &size, order), ERROR_INSUFFICIENT_BUFFER);
        std::vector<char> buffer(size);
        auto* table = reinterpret_cast<MIB_IPADDRTABLE*>(buffer.data());
        EXPECT_EQ(GetIpAddrTable(table, &size, order), NO_ERROR);
        EXPECT_EQ(size, offsetof(MIB_IPADDRTABLE, table) + table->dwNumEntries * sizeof(MIB_IPADDRROW));
        std::vector<Row> rows;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            MIB_IPADDRROW row;
            // Rows are copied out by byte offset, so nothing depends on the alignment of the
            // buffer or the declared length of the array.
            std::memcpy(&row, buffer.data() + offsetof(MIB_IPADDRTABLE, table) + i * sizeof row, sizeof row);
            rows.push_back({Text(row.dwAddr), Text(row.dwMask), row.dwIndex});
        }
        return rows;
    }

    // Tries no buffer, then one a byte too small, then the exact size. The too-small call must
    // raise its size argument to what is needed. This call reports ERROR_BUFFER_OVERFLOW where the
    // address table reports ERROR_INSUFFICIENT_BUFFER.
    std::vector<char> Adapters() {
        ULONG size = 0;
        EXPECT_EQ(GetAdaptersInfo(nullptr, &size), ERROR_BUFFER_OVERFLOW);
        ULONG small = size - 1;
        std::vector<char> buffer(size);
        EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &small),
                  ERROR_BUFFER_OVERFLOW);
        EXPECT_EQ(small, size);
        EXPECT_EQ(GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size), NO_ERROR);
        // The records hold pointers into this buffer. Returning the local vector hands over its
        // storage, so they stay valid; a copy of the vector would still point into the first one.
        return buffer;
    }

    // Walks every address of every adapter. The 0 for "not found" cannot be mistaken for a
    // context, since the tests below require contexts to be non-zero.
    DWORD ContextOf(const char* address) {
        auto buffer = Adapters();
        for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()); a; a = a->Next)
            for (auto* e = &a->IpAddressList; e; e = e->Next)
                if (std::string(e->IpAddress.String) == address)
                    return e->Context;
        return 0;
    }
};

TEST_F(IpHelperTest, AddressTableComesInTheSystemsOrderOrSorted) {
    // Loopback is the first interface of a network namespace and has index 1; the veth index is
    // asked for.
    const DWORD lo = 1, veth = static_cast<DWORD>(pair().localIndex());
    auto rows = AddressTable(FALSE);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].address, "127.0.0.1");
    EXPECT_EQ(rows[0].mask, "255.0.0.0");
    EXPECT_EQ(rows[0].index, lo);
    EXPECT_EQ(rows[1].address, VethPair::kLocalAddress);
    EXPECT_EQ(rows[1].mask, "255.255.255.0");
    EXPECT_EQ(rows[1].index, veth);

    // Added last, the address comes third in the system's order. Sorted it comes first, as 10 is
    // below 127, so the two orders can be told apart.
    ASSERT_TRUE(pair().IpLocal("addr add 10.9.9.9/8 dev veth0"));
    rows = AddressTable(FALSE);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].address, "10.9.9.9");
    rows = AddressTable(TRUE);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].address, "10.9.9.9");
    EXPECT_EQ(rows[1].address, "127.0.0.1");
    EXPECT_EQ(rows[2].address, VethPair::kLocalAddress);

    EXPECT_EQ(GetIpAddrTable(nullptr, nullptr, FALSE), ERROR_INVALID_PARAMETER);
}

TEST_F(IpHelperTest, AdaptersCarryTheirAddressEntriesAndLeaveLoopbackOut) {
    // A second address on the same interface has to show as a second entry in that adapter's
    // chain, not as a second adapter. The /8 becomes the mask 255.0.0.0.
    ASSERT_TRUE(pair().IpLocal("addr add 10.0.0.12/8 dev veth0"));
    auto buffer = Adapters();
    auto* adapter = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    EXPECT_EQ(adapter->Next, nullptr);
    EXPECT_STREQ(adapter->AdapterName, "veth0");
    EXPECT_EQ(adapter->Index, static_cast<DWORD>(pair().localIndex()));
    EXPECT_EQ(adapter->Type, MIB_IF_TYPE_ETHERNET);
    EXPECT_EQ(adapter->AddressLength, 6u);
    const IP_ADDR_STRING& first = adapter->IpAddressList;
    EXPECT_STREQ(first.IpAddress.String, VethPair::kLocalAddress);
    EXPECT_STREQ(first.IpMask.String, "255.255.255.0");
    ASSERT_NE(first.Next, nullptr);
    EXPECT_STREQ(first.Next->IpAddress.String, "10.0.0.12");
    EXPECT_STREQ(first.Next->IpMask.String, "255.0.0.0");
    EXPECT_EQ(first.Next->Next, nullptr);
    EXPECT_NE(first.Context, 0u);
    EXPECT_NE(first.Next->Context, 0u);
    // DeleteIPAddress picks an address by its context alone, so two addresses of one adapter must
    // not share one.
    EXPECT_NE(first.Context, first.Next->Context);
    // The chain stays inside the caller's buffer.
    EXPECT_GE(reinterpret_cast<char*>(first.Next), buffer.data());
    // One past the entry is its end, which may touch the end of the buffer but not pass it.
    EXPECT_LE(reinterpret_cast<char*>(first.Next + 1), buffer.data() + buffer.size());
}

TEST_F(IpHelperTest, InterfaceListNamesEachAdapterAndItsIndex) {
    ULONG size = 0;
    ASSERT_EQ(GetInterfaceInfo(nullptr, &size), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, offsetof(IP_INTERFACE_INFO, Adapter) + sizeof(IP_ADAPTER_INDEX_MAP));
    std::vector<char> buffer(size);
    auto* info = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
    ASSERT_EQ(GetInterfaceInfo(info, &size), NO_ERROR);
    ASSERT_EQ(info->NumAdapters, 1);
    EXPECT_EQ(info->Adapter[0].Index, static_cast<ULONG>(pair().localIndex()));
    // The name is made of 16-bit characters. An L literal would not match, since wchar_t has four
    // bytes on Linux.
    EXPECT_EQ(std::u16string(info->Adapter[0].Name), u"\\DEVICE\\TCPIP_veth0");

    ASSERT_TRUE(pair().IpLocal("link set veth0 down")); // a disabled adapter is not listed
    // The size still holds the value from the successful call, so the error can only be about
    // there being no adapter to list.
    EXPECT_EQ(GetInterfaceInfo(info, &size), ERROR_NO_DATA);
    EXPECT_EQ(GetInterfaceInfo(info, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(IpHelperTest, AddedAddressCanBeDeletedByItsContext) {
    const DWORD veth = static_cast<DWORD>(pair().localIndex());
    ULONG context = 0, instance = 0;
    ASSERT_EQ(AddIPAddress(inet_addr("10.7.7.7"), inet_addr("255.255.0.0"), veth, &context, &instance),
              NO_ERROR);
    EXPECT_NE(context, 0u);
    // The context handed out by the add must be the one the adapter list shows, or a caller could
    // not delete an address it found by listing.
    EXPECT_EQ(ContextOf("10.7.7.7"), context);
    auto rows = AddressTable(FALSE);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].address, "10.7.7.7");
    EXPECT_EQ(rows[2].mask, "255.255.0.0");

    // The refused add gets the same context variable, and the delete below uses it, so a failed
    // add must leave the earlier value in place.
    EXPECT_EQ(AddIPAddress(inet_addr("10.7.7.7"), inet_addr("255.255.0.0"), veth, &context, &instance),
              ERROR_OBJECT_ALREADY_EXISTS);
    EXPECT_EQ(DeleteIPAddress(context), NO_ERROR);
    EXPECT_EQ(AddressTable(FALSE).size(), 2u);
    // The address is gone, so its context no longer names anything.
    EXPECT_EQ(DeleteIPAddress(context), ERROR_INVALID_PARAMETER);

    EXPECT_EQ(AddIPAddress(inet_addr("10.7.7.8"), inet_addr("255.0.255.0"), veth, &context, &instance),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(AddIPAddress(inet_addr("10.7.7.8"), inet_addr("255.0.0.0"), 9999, &context, &instance),
              ERROR_DEV_NOT_EXIST);
    EXPECT_EQ(AddressTable(FALSE).size(), 2u);
}

TEST_F(IpHelperTest, ChangesWithoutNetAdminAreDeniedAndChangeNothing) {
    const DWORD veth = static_cast<DWORD>(pair().localIndex());
    // Looked up beforehand, so the delete names a real address and can be refused only for the
    // missing right.
    const DWORD existing = ContextOf(VethPair::kLocalAddress);
    // Both start at 0, which is also the success code. If the thread stops early, the checks for
    // ERROR_ACCESS_DENIED fail.
    DWORD added = 0, deleted = 0;
    // The capability is dropped for this thread alone; the fixture keeps its own and can still
    // clean up.
    std::thread([&] {
        ASSERT_TRUE(test_support::DropCapability(test_support::kCapNetAdmin));
        ULONG context = 0, instance = 0;
        added = AddIPAddress(inet_addr("10.7.7.7"), inet_addr("255.255.0.0"), veth, &context, &instance);
        deleted = DeleteIPAddress(existing);
    }).join();
    EXPECT_EQ(added, ERROR_ACCESS_DENIED);
    EXPECT_EQ(deleted, ERROR_ACCESS_DENIED);
    EXPECT_EQ(AddressTable(FALSE).size(), 2u);
}

} // namespace
