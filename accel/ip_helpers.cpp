#include "accel/ip_helpers.h"

#include "platform/net/iphlpapi.h"
#include "platform/net/winsock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kMessageBoxOk = 0; // MB_OK

AccelMessageBox g_messageBox = nullptr;
AdapterListAllocator g_allocate = nullptr;

int ShowMessage(const char* text, const char* caption) {
    if (g_messageBox)
        return g_messageBox(text, caption, kMessageBoxOk);
    std::fprintf(stderr, "%s: %s\n", caption, text);
    return 1; // IDOK
}

void* AllocateAdapterList(std::size_t size) {
    return g_allocate ? g_allocate(size) : std::malloc(size);
}

} // namespace

void SetAccelMessageBox(AccelMessageBox show) {
    g_messageBox = show;
}
void SetAdapterListAllocator(AdapterListAllocator allocate) {
    g_allocate = allocate;
}

InterfaceIndexCache& InterfaceIndexes() {
    static InterfaceIndexCache cache;
    return cache;
}

int ValidateAddressText(const char* text) {
    if (text == nullptr || text[0] == '.')
        return 1;
    if (text[0] == '\0')
        return 3;
    int dots = 0;
    std::size_t length = 0;
    for (; text[length] != '\0'; ++length) {
        char c = text[length];
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return 2;
    }
    if (dots != 3)
        return 3;
    if (text[length - 1] == '.')
        return 4;
    // The conversion reports failure with the all-ones value, so that address is taken by name.
    if (std::strcmp(text, "255.255.255.255") == 0)
        return 0;
    if (inet_addr(text) == INADDR_NONE)
        return 5;
    return 0;
}

DWORD FindAddressContext(const char* text) {
    if (text == nullptr)
        return 0;
    char wanted[16];
    const std::size_t length = strnlen(text, sizeof wanted);
    if (length >= sizeof wanted)
        return 0; // longer than any address text, so no entry begins with it
    std::memcpy(wanted, text, length + 1);

    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return 0;
    auto* list = static_cast<IP_ADAPTER_INFO*>(AllocateAdapterList(size));
    if (list == nullptr) {
        ShowMessage("Malloc Failed", "MALLOC");
        return 0;
    }
    DWORD context = 0;
    if (GetAdaptersInfo(list, &size) == NO_ERROR) {
        // The first match decides, even with context 0 (an adapter without an address lists "0.0.0.0").
        bool found = false;
        for (const IP_ADAPTER_INFO* adapter = list; adapter && !found; adapter = adapter->Next)
            for (const IP_ADDR_STRING* entry = &adapter->IpAddressList; entry && !found; entry = entry->Next)
                if (std::strncmp(entry->IpAddress.String, wanted, length) == 0) {
                    context = entry->Context;
                    found = true;
                }
    }
    std::free(list);
    return context;
}

bool CacheInterfaceIndexes() {
    ULONG size = 0;
    if (GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER)
        return false;
    auto* info = static_cast<IP_INTERFACE_INFO*>(std::malloc(size));
    if (info == nullptr)
        return false;
    bool read = GetInterfaceInfo(info, &size) == NO_ERROR;
    if (read) {
        InterfaceIndexCache& cache = InterfaceIndexes();
        int count = info->NumAdapters < kInterfaceIndexCapacity ? info->NumAdapters : kInterfaceIndexCapacity;
        const char* maps = reinterpret_cast<const char*>(info) + offsetof(IP_INTERFACE_INFO, Adapter);
        for (int i = 0; i < count; ++i) {
            IP_ADAPTER_INDEX_MAP map;
            std::memcpy(&map, maps + static_cast<std::size_t>(i) * sizeof map, sizeof map);
            cache.indexes[i] = map.Index;
        }
        cache.count = count;
    }
    std::free(info);
    return read;
}

int AddLocalAddress(const char* address, const char* mask) {
    InterfaceIndexCache& cache = InterfaceIndexes();
    if (!cache.filled) {
        CacheInterfaceIndexes();
        cache.filled = true;
    }
    ULONG context = 0, instance = 0;
    DWORD result = AddIPAddress(inet_addr(address), inet_addr(mask), cache.indexes[0], &context, &instance);
    return result == NO_ERROR ? 0 : 1;
}

int DeleteLocalAddress(const char* address) {
    DWORD context = FindAddressContext(address);
    if (context == 0)
        return 1;
    return static_cast<int>(DeleteIPAddress(context));
}
