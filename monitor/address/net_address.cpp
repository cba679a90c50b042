// Kept apart from the sockets declarations of the platform layer, whose names are those of the system's.
#include "monitor/address/net_address.h"

#include <arpa/inet.h>

static_assert(NetAddress::kTextSize == INET6_ADDRSTRLEN);

char* NetAddress::Format(char* out) const {
    if (IsV4()) { // by hand: inet_ntop goes through sprintf, which a big table pays twice a new row
        char* p = out;
        for (int i = 0; i < 4; ++i) {
            unsigned v = bytes[i];
            if (v >= 100)
                *p++ = static_cast<char>('0' + v / 100);
            if (v >= 10)
                *p++ = static_cast<char>('0' + v / 10 % 10);
            *p++ = static_cast<char>('0' + v % 10);
            *p++ = i < 3 ? '.' : '\0';
        }
        return out;
    }
    if (!inet_ntop(AF_INET6, bytes, out, kTextSize))
        out[0] = '\0';
    return out;
}
