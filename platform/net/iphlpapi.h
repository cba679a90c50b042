// IP Helper subset: the IPv4 address table, adapters with their address entries, the interface list, and
// adding and deleting addresses. Read from and written to the kernel over rtnetlink; changes need
// CAP_NET_ADMIN and fail with ERROR_ACCESS_DENIED without it.
#pragma once

#include "platform/kernel/kernel.h"

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_OBJECT_ALREADY_EXISTS = 5010;

using IPAddr = ULONG; // network byte order
using IPMask = ULONG; // network byte order
using IF_INDEX = ULONG;
using PULONG = ULONG*;

constexpr int ANY_SIZE = 1;

struct MIB_IPADDRROW {
    DWORD dwAddr;
    IF_INDEX dwIndex;
    DWORD dwMask;
    DWORD dwBCastAddr;
    DWORD dwReasmSize;
    unsigned short unused1;
    unsigned short wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);
using PMIB_IPADDRROW = MIB_IPADDRROW*;

struct MIB_IPADDRTABLE {
    DWORD dwNumEntries;
    MIB_IPADDRROW table[ANY_SIZE];
};
static_assert(sizeof(MIB_IPADDRTABLE) == 28);
using PMIB_IPADDRTABLE = MIB_IPADDRTABLE*;

constexpr unsigned short MIB_IPADDR_PRIMARY = 0x0001;
constexpr unsigned short MIB_IPADDR_DYNAMIC = 0x0004;
constexpr unsigned short MIB_IPADDR_DISCONNECTED = 0x0008;
constexpr unsigned short MIB_IPADDR_DELETED = 0x0040;
constexpr unsigned short MIB_IPADDR_TRANSIENT = 0x0080;

constexpr int MAX_ADAPTER_NAME_LENGTH = 256;
constexpr int MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr int MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr int MAX_ADAPTER_NAME = 128;

constexpr UINT MIB_IF_TYPE_OTHER = 1;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr UINT MIB_IF_TYPE_PPP = 23;
constexpr UINT MIB_IF_TYPE_LOOPBACK = 24;

struct IP_ADDRESS_STRING {
    char String[16];
};
static_assert(sizeof(IP_ADDRESS_STRING) == 16);
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    IP_ADDRESS_STRING IpAddress;
    IP_MASK_STRING IpMask;
    DWORD Context; // identifies the address entry for DeleteIPAddress
};
using PIP_ADDR_STRING = IP_ADDR_STRING*;

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
    char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    PIP_ADDR_STRING CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
    IP_ADDR_STRING GatewayList;
    IP_ADDR_STRING DhcpServer;
    BOOL HaveWins;
    IP_ADDR_STRING PrimaryWinsServer;
    IP_ADDR_STRING SecondaryWinsServer;
    std::int64_t LeaseObtained;
    std::int64_t LeaseExpires;
};
using PIP_ADAPTER_INFO = IP_ADAPTER_INFO*;

struct IP_ADAPTER_INDEX_MAP {
    ULONG Index;
    char16_t Name[MAX_ADAPTER_NAME]; // WCHAR
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);
using PIP_ADAPTER_INDEX_MAP = IP_ADAPTER_INDEX_MAP*;

struct IP_INTERFACE_INFO {
    LONG NumAdapters;
    IP_ADAPTER_INDEX_MAP Adapter[1];
};
static_assert(sizeof(IP_INTERFACE_INFO) == 264);
using PIP_INTERFACE_INFO = IP_INTERFACE_INFO*;

// Every IPv4 address of the machine, loopback included, in the system's order (sorted by address when
// order is TRUE). A buffer too small for the table gives ERROR_INSUFFICIENT_BUFFER and the size needed.
DWORD GetIpAddrTable(PMIB_IPADDRTABLE table, PULONG size, BOOL order);
// The adapters (interfaces that are up, loopback excluded) with their address entries, chained through
// Next inside the caller's buffer. ERROR_BUFFER_OVERFLOW with the size needed; ERROR_NO_DATA for none.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size);
// The same adapters' indexes and names. ERROR_INSUFFICIENT_BUFFER with the size needed; ERROR_NO_DATA.
DWORD GetInterfaceInfo(PIP_INTERFACE_INFO info, PULONG size);
DWORD AddIPAddress(IPAddr address, IPMask mask, DWORD ifIndex, PULONG nteContext, PULONG nteInstance);
// context: as GetAdaptersInfo or AddIPAddress reported it.
DWORD DeleteIPAddress(ULONG nteContext);
