// IP helper routines over the machine's IP Helper interface: an address-text validator, the context of
// one of the machine's address entries, a cache of its interface indexes, and adding and deleting an
// address. Library routines for callers on one thread; none of them locks anything.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstddef>

// 0 valid; 1 no text or a leading dot; 2 a character other than a digit or a dot; 3 empty or not exactly
// three dots; 4 a trailing dot; 5 rejected by the dotted-quad conversion.
int ValidateAddressText(const char* text);

// The context of the first address entry of the machine's adapters whose text begins with text; 0 for
// none. A text longer than an address text matches nothing.
DWORD FindAddressContext(const char* text);

constexpr int kInterfaceIndexCapacity = 20;

struct InterfaceIndexCache {
    int count = 0;
    DWORD indexes[kInterfaceIndexCapacity] = {};
    bool filled = false; // set by the first AddLocalAddress
};

InterfaceIndexCache& InterfaceIndexes();

// Reads the machine's interface list into the cache (at most its 20 first interfaces); false, with the
// cache left as it was, when the list cannot be read.
bool CacheInterfaceIndexes();

// Adds an address with its mask to the first cached interface (the list is read at the first call only);
// 0 on success, 1 on any failure.
int AddLocalAddress(const char* address, const char* mask);

// Deletes the address entry that FindAddressContext finds: 1 when there is none, else the platform's
// result of the delete (0 on success).
int DeleteLocalAddress(const char* address);

// How the routines show their one message ("Malloc Failed", caption "MALLOC", an OK button): the
// application connects its message box here. Without one the text goes to standard error.
using AccelMessageBox = int (*)(const char* text, const char* caption, unsigned type);
void SetAccelMessageBox(AccelMessageBox show);

// Where the adapter list's memory comes from; memory from it is released with std::free. Tests put one
// here that fails.
using AdapterListAllocator = void* (*)(std::size_t size);
void SetAdapterListAllocator(AdapterListAllocator allocate);
