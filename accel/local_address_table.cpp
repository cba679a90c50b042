#include "accel/local_address_table.h"

#include "platform/net/iphlpapi.h"
#include "platform/net/winsock.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

LocalAddressTable& LocalAddresses() {
    static LocalAddressTable table;
    return table;
}

namespace {

void CopyText(char (&to)[16], const char* from) {
    std::strncpy(to, from, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

} // namespace

int FillLocalAddressTable(AddressRecord* table, int capacity) {
    if (table == nullptr || capacity <= 0)
        return 0;
    // Room for the entry count and 28 bytes per record: a few rows more than the capacity.
    ULONG size = static_cast<ULONG>(capacity) * 28;
    auto* buffer = static_cast<MIB_IPADDRTABLE*>(std::malloc(size));
    if (buffer == nullptr)
        return 0;
    DWORD result = GetIpAddrTable(buffer, &size, FALSE);
    if (result == ERROR_INSUFFICIENT_BUFFER) {
        // More addresses than the buffer holds: read them all once more and keep the leading ones.
        std::free(buffer);
        buffer = static_cast<MIB_IPADDRTABLE*>(std::malloc(size));
        if (buffer == nullptr)
            return 0;
        result = GetIpAddrTable(buffer, &size, FALSE);
    }
    int written = 0;
    if (result == NO_ERROR) {
        const int entries = static_cast<int>(buffer->dwNumEntries);
        written = entries < capacity ? entries : capacity;
        const char* rows = reinterpret_cast<const char*>(buffer) + offsetof(MIB_IPADDRTABLE, table);
        for (int i = 0; i < written; ++i) {
            MIB_IPADDRROW row;
            std::memcpy(&row, rows + static_cast<std::size_t>(i) * sizeof row, sizeof row);
            in_addr address{};
            address.s_addr = row.dwAddr;
            CopyText(table[i].address, inet_ntoa(address));
            address.s_addr = row.dwMask;
            CopyText(table[i].mask, inet_ntoa(address));
        }
    }
    std::free(buffer);
    return written;
}
