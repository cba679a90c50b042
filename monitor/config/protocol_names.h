// Display names of the IP protocol numbers. Numbers 0 to 100 are fixed data; the rest read
// "unknown (N)" once CompleteProtocolNames has run, which the traffic list's construction does.
#pragma once

#include "platform/kernel/win_types.h"

constexpr int kProtocolNameSize = 20;

extern char g_protocolNames[256][kProtocolNameSize];

// Fills numbers 101 to 255 with their generic texts, in ascending order.
void CompleteProtocolNames();

// Every byte value has an entry, so no range test is needed.
inline const char* GetProtocolName(BYTE protocol) {
    return g_protocolNames[protocol];
}
