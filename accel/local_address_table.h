// The machine's IPv4 addresses as dotted-quad texts with their masks, from which the watcher picks the
// address it watches.
#pragma once

#include "platform/kernel/win_types.h"

struct AddressRecord {
    char address[16]; // NUL-terminated dotted quad
    char mask[16];
};
static_assert(sizeof(AddressRecord) == 32);

constexpr int kLocalAddressCapacity = 100;

struct LocalAddressTable {
    AddressRecord records[kLocalAddressCapacity] = {};
    int count = 0; // leading records written by the last fill; later ones keep older texts
};

// The process's table. Only the user-interface thread touches it.
LocalAddressTable& LocalAddresses();

// Writes up to capacity records from the start of table, in the system's order, and returns how many it
// wrote; records past that are left alone. A table that cannot be read writes nothing and gives 0.
int FillLocalAddressTable(AddressRecord* table, int capacity);
