// Windows Sockets subset: start-up, raw IPv4 sockets in receive-all mode, address conversion.
//
// Threads: any thread may use any socket. A socket closed while another thread waits in a receive on it is
// released when that wait ends (by its timeout). The last error and inet_ntoa's text are per thread.
//
// The names here are Winsock's and several of them (sockaddr, in_addr, bind, htons, AF_INET) are also the
// system's own: a translation unit includes either this header or the system's socket headers, never both.
#pragma once

#include "platform/kernel/kernel.h"

// Same underlying types as the C library's own typedefs, so the two declarations agree.
typedef unsigned char u_char;
typedef unsigned short u_short;
typedef unsigned int u_int;

using SOCKET = std::uint32_t; // a handle of this process's socket table, not a descriptor
using GROUP = unsigned int;

constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int SOCKET_ERROR = -1;

constexpr int AF_UNSPEC = 0;
constexpr int AF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
constexpr int SOCK_RAW = 3;
constexpr int IPPROTO_IP = 0;
constexpr int IPPROTO_TCP = 6;
constexpr int IPPROTO_UDP = 17;

constexpr ULONG INADDR_ANY = 0x00000000u;
constexpr ULONG INADDR_LOOPBACK = 0x7F000001u;
constexpr ULONG INADDR_NONE = 0xFFFFFFFFu;

constexpr DWORD WSA_FLAG_OVERLAPPED = 0x01;

constexpr int SOL_SOCKET = 0xFFFF;
constexpr int SO_RCVBUF = 0x1002;
constexpr int SO_RCVTIMEO = 0x1006;

constexpr int MSG_PEEK = 0x2;

// Control codes: IOC_IN | IOC_VENDOR | n.
constexpr DWORD SIO_RCVALL = 0x98000001u;
constexpr DWORD RCVALL_OFF = 0;
constexpr DWORD RCVALL_ON = 1;
constexpr DWORD RCVALL_SOCKETLEVELONLY = 2;
constexpr DWORD RCVALL_IPLEVEL = 3;

// Error codes, as WSAGetLastError reports them.
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;

constexpr int WSADESCRIPTION_LEN = 256;
constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

struct in_addr {
    union {
        struct {
            u_char s_b1, s_b2, s_b3, s_b4;
        } S_un_b;
        struct {
            u_short s_w1, s_w2;
        } S_un_w;
        ULONG S_addr;
    } S_un;
};
#define s_addr S_un.S_addr
static_assert(sizeof(in_addr) == 4);

struct sockaddr {
    u_short sa_family;
    char sa_data[14];
};
static_assert(sizeof(sockaddr) == 16);

struct sockaddr_in {
    short sin_family;
    u_short sin_port;
    in_addr sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;
using PSOCKADDR = sockaddr*;
using LPSOCKADDR = sockaddr*;
using IN_ADDR = in_addr;

struct WSAPROTOCOL_INFOA; // only ever passed as null here
using LPWSAPROTOCOL_INFOA = WSAPROTOCOL_INFOA*;

struct WSAOVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPWSAOVERLAPPED = WSAOVERLAPPED*;
using LPWSAOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD error, DWORD transferred,
                                                    LPWSAOVERLAPPED overlapped, DWORD flags);

// Start-up: versions 1.0 to 2.2 are accepted; the result is an error code, not SOCKET_ERROR.
int WSAStartup(WORD versionRequested, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

// Only raw IPv4 sockets (AF_INET, SOCK_RAW, protocol 0) are provided. They need the right to open packet
// sockets (CAP_NET_RAW); without it the result is INVALID_SOCKET and the error WSAEACCES.
SOCKET WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA info, GROUP group, DWORD flags);
#define WSASocket WSASocketA
// Binding selects the interface that owns the address; an address the machine does not have gives
// WSAEADDRNOTAVAIL. INADDR_ANY binds to no interface (receive-all then fails with WSAEINVAL).
int bind(SOCKET s, const sockaddr* name, int namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// SO_RCVTIMEO (a DWORD of milliseconds, 0 for none; an expired wait fails with WSAETIMEDOUT) and SO_RCVBUF
// (the size of the socket's receive ring, 8 MiB unless set, 2 MiB at least; setting it once packets are
// waiting drops them).
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
// SIO_RCVALL with a 4-byte RCVALL_* value: while on, the socket receives every IPv4 packet sent to or from
// its address on its interface, in both directions, each starting at its IP header.
int WSAIoctl(SOCKET s, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
             LPDWORD bytesReturned, LPWSAOVERLAPPED overlapped,
             LPWSAOVERLAPPED_COMPLETION_ROUTINE completion);
// One datagram per call, as it crossed the wire: a packet the kernel merged on receive, or has yet to split
// on send, comes as the wire packets it stands for, one per call, in order. A datagram longer than len
// fills the buffer, is discarded and fails with WSAEMSGSIZE. from, when given, receives the packet's IPv4
// source address (0.0.0.0 for an IPv6 packet).
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int closesocket(SOCKET s);

u_short htons(u_short v);
u_short ntohs(u_short v);
ULONG htonl(ULONG v);
ULONG ntohl(ULONG v);
// Dotted forms a.b.c.d, a.b.c, a.b and a, each part decimal, octal (0...) or hex (0x...), as Winsock reads
// them; INADDR_NONE for anything else.
ULONG inet_addr(const char* cp);
// The text lives in a buffer of the calling thread, valid until its next call.
char* inet_ntoa(in_addr in);

namespace platform::net {
// Beyond Winsock: a raw socket asked before SIO_RCVALL also receives every IPv6 packet of its interface,
// each from its IPv6 header on (0, or SOCKET_ERROR with the error set).
int ReceiveIpv6Too(SOCKET s, bool on);
// Sockets open in this process (for tests that check nothing leaks).
int OpenSocketCount();
// Packets a socket's receive buffer had no room for since it was opened (for tests and benchmarks).
std::uint64_t DroppedPackets(SOCKET s);
} // namespace platform::net
