/*
 * Pins the platform's Winsock calls to fixed results: address text and byte order, version
 * negotiation, and the error codes of refused socket calls. Success of WSAStartup and WSACleanup
 * is counted across the process, so the tests that start Winsock pair their calls, and one test
 * first drains the count. The socket tests open nothing: they check which error WSAGetLastError
 * gives after a refusal.
 */
#include "platform/net/winsock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds the value in host order and then swaps it, so it compares directly with inet_addr's
// network-order result.
ULONG Quad(unsigned a, unsigned b, unsigned c, unsigned d) {
    return htonl((a << 24) | (b << 16) | (c << 8) | d);
}

struct AddressCase {
    const char* text;
    ULONG expected;
};

TEST(InetAddr, ReadsTheDottedFormsWinsockReads) {
    // The last part fills all the bytes left over: in "127.65535", 65535 is 0xFFFF and gives
    // 0.255.255. Earlier parts must fit one byte, which is why "1.256.3" fails.
    const AddressCase cases[] = {
        {"192.168.1.1", Quad(192, 168, 1, 1)},
        {"0.0.0.0", Quad(0, 0, 0, 0)},
        {"255.255.255.255", INADDR_NONE}, // the same value as the failure
        {"10.1", Quad(10, 0, 0, 1)},
        {"10.1.2", Quad(10, 1, 0, 2)},
        {"127.65535", Quad(127, 0, 255, 255)},
        {"0x7f.1", Quad(127, 0, 0, 1)},
        {"0177.0.0.01", Quad(127, 0, 0, 1)},
        {"3232235777", Quad(192, 168, 1, 1)},
        {"1.2.3.4 trailing words", Quad(1, 2, 3, 4)},
        {"1.2.3.256", INADDR_NONE},
        {"1.2.3.4.5", INADDR_NONE},
        {"1.2.3.", INADDR_NONE},
        {"1..2.3", INADDR_NONE},
        {".1.2.3", INADDR_NONE},
        {"1.2.x.4", INADDR_NONE},
        {"1.2.3.4x", INADDR_NONE},
        {"09.1.1.1", INADDR_NONE},
        {"0x", INADDR_NONE},
        {"1.256.3", INADDR_NONE},
        {"4294967296", INADDR_NONE},
        {"99999999999999999999999", INADDR_NONE},
        {"", INADDR_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inet_addr(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
}

TEST(InetNtoa, WritesDottedQuadsInAThreadBuffer) {
    for (const char* text : {"0.0.0.0", "10.0.0.7", "192.168.100.200", "255.255.255.254"}) {
        in_addr a{};
        a.s_addr = inet_addr(text);
        EXPECT_STREQ(inet_ntoa(a), text);
    }
    // A round trip would also pass if both directions made the same mistake, so one swap is
    // pinned: 53 is 0x0035 and reads 0x3500 on a little-endian host.
    EXPECT_EQ(htons(53), 0x3500);
    EXPECT_EQ(ntohl(htonl(0x01020304u)), 0x01020304u);
}

TEST(WSAStartup, NegotiatesVersionsAsWinsockDoes) {
    WSADATA data;
    // The low byte is the major version and the high byte the minor one.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0101);
    EXPECT_EQ(data.wHighVersion, 0x0202);
    ASSERT_EQ(WSAStartup(0x0303, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    EXPECT_EQ(WSAStartup(0x0100 /* 0.1 */, &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(0x0101, nullptr), WSAEFAULT);
    // One cleanup for each of the two starts that succeeded.
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

TEST(WSAStartup, SocketCallsNeedIt) {
    // The call that ends the loop fails, and so sets the error checked next.
    while (WSACleanup() == 0) {
    }
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSASocketA(AF_INET, SOCK_RAW, 0, nullptr, 0, WSA_FLAG_OVERLAPPED), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    char buf[16];
    // The handle is unknown too, but the missing startup must be reported first.
    EXPECT_EQ(recvfrom(0x104, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(WSASocket, RefusesWhatIsNotARawIpv4Socket) {
    WSADATA data;
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    struct Case {
        int af, type, protocol, error;
    };
    const Case cases[] = {
        {23, SOCK_RAW, 0, WSAEAFNOSUPPORT},
        {AF_INET, SOCK_DGRAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_RAW, IPPROTO_UDP, WSAEPROTONOSUPPORT},
    };
    for (const auto& c : cases) {
        // Cleared so that a code left by the previous row cannot pass for this one.
        WSASetLastError(0);
        EXPECT_EQ(WSASocketA(c.af, c.type, c.protocol, nullptr, 0, WSA_FLAG_OVERLAPPED), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error) << c.af << ' ' << c.type << ' ' << c.protocol;
    }
    EXPECT_EQ(platform::net::OpenSocketCount(), 0);
    WSACleanup();
}

TEST(Sockets, UnknownHandlesAreNotSockets) {
    WSADATA data;
    // Without this the calls would fail with WSANOTINITIALISED instead.
    ASSERT_EQ(WSAStartup(0x0101, &data), 0);
    char buf[16];
    EXPECT_EQ(recvfrom(INVALID_SOCKET, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(0x12345678), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    DWORD on = RCVALL_ON, returned = 0;
    EXPECT_EQ(WSAIoctl(INVALID_SOCKET, SIO_RCVALL, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSACleanup();
}

} // namespace
