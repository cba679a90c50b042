// Host records and address conversion of the sockets library: the reverse lookup and the dotted text of
// an address. Layouts are the Windows ones.
#pragma once

#include "platform/net/winsock.h"

struct hostent {
    char* h_name;
    char** h_aliases;
    short h_addrtype;
    short h_length;
    char** h_addr_list;
};

// Blocking reverse lookup through the system resolver (or the test resolver installed with
// platform::SetReverseResolver). The record lives in storage of the calling thread until its next lookup;
// null, with the last error set, when the address has no name.
hostent* gethostbyaddr(const char* addr, int len, int type);
