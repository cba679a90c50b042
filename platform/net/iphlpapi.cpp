/*
 * Answers IP Helper queries and address changes by asking the kernel over rtnetlink on each call,
 * with no state kept between calls. The listing functions first dump links, addresses or both,
 * then work out the size the result needs, and write into the caller's buffer only when it is
 * large enough. Adding an address returns a context hashed from the interface index and address.
 * Deleting dumps the addresses again and looks for the entry whose hash matches. Addresses and
 * masks stay in network byte order and are swapped only for arithmetic and comparison, while errno
 * values become Windows codes on the way out.
 */
#include "platform/net/iphlpapi.h"

#include "platform/net/rtnetlink.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace platform::net;

namespace {

// Turns a network-order value into a host number on a little-endian machine, and back, since the
// swap is its own inverse.
std::uint32_t SwapBytes(std::uint32_t v) {
    return __builtin_bswap32(v);
}

DWORD MaskOf(std::uint8_t prefixLength) {
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own case; the length must
    // not exceed 32. Prefix 24 gives 0xFFFFFF00 here, which is stored swapped as 255.255.255.0.
    std::uint32_t host = prefixLength == 0 ? 0 : (0xFFFFFFFFu << (32 - prefixLength));
    return SwapBytes(host);
}

// The prefix length of a contiguous mask, or -1.
int PrefixOf(IPMask mask) {
    std::uint32_t host = SwapBytes(mask);
    int length = __builtin_popcount(host);
    return host == (length == 0 ? 0u : (0xFFFFFFFFu << (32 - length))) ? length : -1;
}

void FormatAddress(DWORD address, char (&out)[16]) {
    // Network order puts the first octet at the lowest address, so the bytes are read as they lie,
    // without a swap. The longest text, 15 characters, just fits with its nul.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address);
    std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

// A context names one address entry: the address on its interface. It is computed, not stored, so that
// DeleteIPAddress finds the entry again from the kernel's table alone.
DWORD ContextOf(std::uint32_t ifindex, std::uint32_t address) {
    // FNV-1a over the eight bytes of index and address, low byte of each word first. The same pair
    // gives the same context on each call.
    std::uint32_t h = 2166136261u;
    for (std::uint32_t word : {ifindex, address}) {
        for (int i = 0; i < 4; ++i) {
            h ^= (word >> (8 * i)) & 0xFF;
            h *= 16777619u;
        }
    }
    // 0 is kept for entries without an address, as FillEntry leaves them, so a real address never
    // gets it.
    return h == 0 ? 1 : h;
}

DWORD ErrorFromErrno(int e) {
    switch (e) {
    case 0:
        return NO_ERROR;
    case EPERM:
    case EACCES:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_OBJECT_ALREADY_EXISTS;
    case ENODEV:
        return ERROR_DEV_NOT_EXIST;
    case EINVAL:
    case EADDRNOTAVAIL:
        return ERROR_INVALID_PARAMETER;
    case ENOMEM:
    case ENOBUFS:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        // An errno without a case of its own still comes out as a failure.
        return ERROR_GEN_FAILURE;
    }
}

// Adapters as IP Helper lists them: interfaces that are up, without loopback, in the kernel's order.
int ReadAdapters(std::vector<KernelLink>& adapters) {
    std::vector<KernelLink> links;
    if (int err = DumpLinks(links))
        return err;
    adapters.clear();
    for (auto& link : links)
        if (link.up && !link.loopback)
            adapters.push_back(std::move(link));
    return 0;
}

UINT AdapterType(std::uint16_t hardwareType) {
    switch (hardwareType) {
    case kHardwareEthernet:
        return MIB_IF_TYPE_ETHERNET;
    case kHardwarePpp:
        return MIB_IF_TYPE_PPP;
    case kHardwareLoopback:
        return MIB_IF_TYPE_LOOPBACK;
    default:
        return MIB_IF_TYPE_OTHER;
    }
}

void FillEntry(IP_ADDR_STRING& entry, const KernelAddress* address) {
    // Clearing also makes Next null and Context 0, so an entry must be filled before it is linked
    // to a following one.
    std::memset(&entry, 0, sizeof entry);
    if (address) {
        FormatAddress(address->address, entry.IpAddress.String);
        FormatAddress(MaskOf(address->prefixLength), entry.IpMask.String);
        entry.Context = ContextOf(address->ifindex, address->address);
    } else {
        std::strcpy(entry.IpAddress.String, "0.0.0.0");
        std::strcpy(entry.IpMask.String, "0.0.0.0");
    }
}

} // namespace

DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<KernelAddress> addresses;
    if (int err = DumpIpv4Addresses(addresses))
        return ErrorFromErrno(err);
    // Counted from the start of the rows, because the struct already declares one: no addresses
    // need 4 bytes, two need 4 + 2 * 24 = 52.
    const ULONG needed =
        static_cast<ULONG>(offsetof(MIB_IPADDRTABLE, table) + addresses.size() * sizeof(MIB_IPADDRROW));
    // A null table asks for the size. The kernel is read afresh on each call, so addresses added
    // in between can make a size from an earlier call too small.
    if (table == nullptr || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (order)
        std::stable_sort(addresses.begin(), addresses.end(),
                         [](const KernelAddress& a, const KernelAddress& b) {
                             return SwapBytes(a.address) < SwapBytes(b.address);
                         });
    table->dwNumEntries = static_cast<DWORD>(addresses.size());
    // Rows past the first lie beyond the declared array: address them through the buffer itself.
    auto* rows = reinterpret_cast<char*>(table) + offsetof(MIB_IPADDRTABLE, table);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        MIB_IPADDRROW row{};
        row.dwAddr = addresses[i].address;
        row.dwIndex = addresses[i].ifindex;
        row.dwMask = MaskOf(addresses[i].prefixLength);
        row.dwBCastAddr = 1; // what Windows reports here, not the broadcast address
        row.dwReasmSize = 65535;
        row.wType = addresses[i].secondary ? 0 : MIB_IPADDR_PRIMARY;
        std::memcpy(rows + i * sizeof row, &row, sizeof row);
    }
    return NO_ERROR;
}

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<KernelLink> adapters;
    std::vector<KernelAddress> addresses;
    if (int err = ReadAdapters(adapters))
        return ErrorFromErrno(err);
    if (int err = DumpIpv4Addresses(addresses))
        return ErrorFromErrno(err);
    if (adapters.empty())
        return ERROR_NO_DATA;

    // Holds pointers into `addresses`, which must not change until the entries are written.
    std::vector<std::vector<const KernelAddress*>> perAdapter(adapters.size());
    std::size_t extraEntries = 0;
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        for (const auto& a : addresses)
            if (a.ifindex == adapters[i].ifindex)
                perAdapter[i].push_back(&a);
        // The first address goes into the entry inside the adapter record, so only the others need
        // room: three addresses take two extra entries.
        if (perAdapter[i].size() > 1)
            extraEntries += perAdapter[i].size() - 1;
    }
    const ULONG needed =
        static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO) + extraEntries * sizeof(IP_ADDR_STRING));
    if (info == nullptr || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }

    // The extra entries of all adapters share one area behind the last adapter record, taken in
    // the same order as they were counted.
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(info + adapters.size());
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INFO& out = info[i];
        // Fields not set below, such as the DHCP flag and lease times, stay zero.
        std::memset(&out, 0, sizeof out);
        const KernelLink& link = adapters[i];
        out.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
        out.ComboIndex = link.ifindex;
        std::snprintf(out.AdapterName, sizeof out.AdapterName, "%s", link.name.c_str());
        std::snprintf(out.Description, sizeof out.Description, "%s", link.name.c_str());
        out.AddressLength =
            static_cast<UINT>(std::min<std::size_t>(link.hardwareAddress.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        if (out.AddressLength > 0) // tunnels and the like have no hardware address
            std::memcpy(out.Address, link.hardwareAddress.data(), out.AddressLength);
        out.Index = link.ifindex;
        out.Type = AdapterType(link.hardwareType);
        const auto& entries = perAdapter[i];
        FillEntry(out.IpAddressList, entries.empty() ? nullptr : entries[0]);
        // Each further entry is filled first and then hung on the one before, which leaves the
        // last with a null Next.
        IP_ADDR_STRING* last = &out.IpAddressList;
        for (std::size_t k = 1; k < entries.size(); ++k) {
            FillEntry(*extra, entries[k]);
            last->Next = extra;
            last = extra++;
        }
        FillEntry(out.GatewayList, nullptr);
        FillEntry(out.DhcpServer, nullptr);
        FillEntry(out.PrimaryWinsServer, nullptr);
        FillEntry(out.SecondaryWinsServer, nullptr);
    }
    return NO_ERROR;
}

DWORD GetInterfaceInfo(PIP_INTERFACE_INFO info, PULONG size) {
    if (size == nullptr)
        return ERROR_INVALID_PARAMETER;
    std::vector<KernelLink> adapters;
    if (int err = ReadAdapters(adapters))
        return ErrorFromErrno(err);
    if (adapters.empty())
        return ERROR_NO_DATA;
    // With two adapters this is 4 + 2 * 260 = 524 bytes.
    const ULONG needed = static_cast<ULONG>(offsetof(IP_INTERFACE_INFO, Adapter) +
                                            adapters.size() * sizeof(IP_ADAPTER_INDEX_MAP));
    if (info == nullptr || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    info->NumAdapters = static_cast<LONG>(adapters.size());
    auto* maps = reinterpret_cast<IP_ADAPTER_INDEX_MAP*>(reinterpret_cast<char*>(info) +
                                                         offsetof(IP_INTERFACE_INFO, Adapter));
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        IP_ADAPTER_INDEX_MAP map{};
        map.Index = adapters[i].ifindex;
        std::string name = "\\DEVICE\\TCPIP_" + adapters[i].name;
        // Stops one short of the array, so the zeroed last element ends the name. Going through
        // unsigned char keeps bytes above 0x7F from being sign-extended when widened.
        for (std::size_t k = 0; k < name.size() && k + 1 < MAX_ADAPTER_NAME; ++k)
            map.Name[k] = static_cast<unsigned char>(name[k]);
        std::memcpy(&maps[i], &map, sizeof map);
    }
    return NO_ERROR;
}

DWORD AddIPAddress(IPAddr address, IPMask mask, DWORD ifIndex, PULONG nteContext, PULONG nteInstance) {
    int prefix = PrefixOf(mask);
    // All zeros and all ones read the same in either byte order, so no swap is needed. A zero mask
    // passes, as prefix 0.
    if (prefix < 0 || address == 0 || address == 0xFFFFFFFFu)
        return ERROR_INVALID_PARAMETER;
    if (ifIndex == 0)
        return ERROR_DEV_NOT_EXIST;
    DWORD result = ErrorFromErrno(AddIpv4Address(ifIndex, address, static_cast<std::uint8_t>(prefix)));
    // The outputs are written only on success, and either pointer may be null.
    if (result == NO_ERROR) {
        if (nteContext)
            *nteContext = ContextOf(ifIndex, address);
        if (nteInstance)
            *nteInstance = 0;
    }
    return result;
}

DWORD DeleteIPAddress(ULONG nteContext) {
    std::vector<KernelAddress> addresses;
    if (int err = DumpIpv4Addresses(addresses))
        return ErrorFromErrno(err);
    // The prefix length comes from the kernel's entry, since the context does not carry it. A
    // context whose address is already gone matches nothing and ends as an invalid parameter.
    for (const auto& a : addresses)
        if (ContextOf(a.ifindex, a.address) == nteContext)
            return ErrorFromErrno(DeleteIpv4Address(a.ifindex, a.address, a.prefixLength));
    return ERROR_INVALID_PARAMETER;
}
