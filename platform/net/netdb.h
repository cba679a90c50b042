// Host records and address conversion of the sockets library: the reverse lookup and the dotted text of
// an address. Layouts are the Windows ones.
#pragma once

#include "platform/kernel/win_types.h"

#ifndef AF_INET
#define AF_INET 2
#endif

struct in_addr {
    union {
        struct {
            BYTE s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            WORD s_w1, s_w2;
        } S_un_w;
        ULONG S_addr; // network byte order
    } S_un;
};
static_assert(sizeof(in_addr) == 4);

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

// The dotted text of the address, in storage of the calling thread valid until its next conversion.
char* inet_ntoa(in_addr in);
