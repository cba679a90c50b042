// Kept apart from the sockets declarations of the platform layer, whose names are those of the system's.
#include "monitor/address/net_address.h"

#include <arpa/inet.h>

static_assert(NetAddress::kTextSize == INET6_ADDRSTRLEN);

char* NetAddress::Format(char* out) const {
    if (!inet_ntop(IsV4() ? AF_INET : AF_INET6, bytes, out, kTextSize))
        out[0] = '\0';
    return out;
}
