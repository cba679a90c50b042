// Raw sockets in receive-all mode on a real interface of a namespace of the test's own.
#include "platform/net/winsock.h"
#include "tests/support/netns_fixture.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using nettest::VethPair;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Datagram {
    std::vector<std::uint8_t> bytes;
    ULONG from = 0;

    int protocol() const { return bytes[9]; }
    ULONG source() const { return Word32(12); }
    ULONG destination() const { return Word32(16); }
    int destinationPort() const { return bytes[22] << 8 | bytes[23]; }
    std::string udpPayload() const { return std::string(bytes.begin() + 28, bytes.end()); }
    ULONG Word32(int at) const {
        ULONG v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

class RawSocketTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        started_ = true;
    }
    void TearDown() override {
        for (SOCKET s : sockets_)
            closesocket(s);
        EXPECT_EQ(platform::net::OpenSocketCount(), 0);
        if (started_)
            WSACleanup();
        NamespaceTest::TearDown();
    }

    SOCKET Open() {
        SOCKET s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
        if (s != INVALID_SOCKET)
            sockets_.push_back(s);
        DWORD wait = 3000; // a lost packet fails the test instead of hanging it
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        return s;
    }

    static int Bind(SOCKET s, const char* address) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(address);
        return bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }

    static int ReceiveAll(SOCKET s, DWORD mode) {
        DWORD returned = 99, out = 0;
        int r = WSAIoctl(s, SIO_RCVALL, &mode, sizeof mode, &out, sizeof out, &returned, nullptr, nullptr);
        if (r == 0) {
            EXPECT_EQ(returned, 0u);
        }
        return r;
    }

    SOCKET OpenWatching(const char* address) {
        SOCKET s = Open();
        EXPECT_EQ(Bind(s, address), 0) << WSAGetLastError();
        EXPECT_EQ(ReceiveAll(s, RCVALL_ON), 0) << WSAGetLastError();
        return s;
    }

    // The next UDP datagram the socket receives; empty bytes when none arrives.
    static Datagram NextUdp(SOCKET s) {
        for (;;) {
            char buf[2048];
            sockaddr_in from{};
            int fromlen = sizeof from;
            int got = recvfrom(s, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
            if (got == SOCKET_ERROR) {
                ADD_FAILURE() << "no datagram: " << WSAGetLastError();
                return {};
            }
            Datagram d{std::vector<std::uint8_t>(buf, buf + got), from.sin_addr.s_addr};
            if (got >= 28 && d.protocol() == IPPROTO_UDP)
                return d;
        }
    }

    std::vector<SOCKET> sockets_;
    bool started_ = false;
};

TEST_F(RawSocketTest, ReceivesEveryPacketOfTheAddressBothWaysFromTheIpHeader) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp(40000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(nettest::SendUdp(peer, VethPair::kLocalAddress, 9999, Bytes("inbound")));
    ASSERT_TRUE(nettest::SendUdpFromHere(VethPair::kPeerAddress, 9998, Bytes("outbound")));
    nettest::CloseFd(peer);

    Datagram in = NextUdp(s);
    ASSERT_FALSE(in.bytes.empty());
    EXPECT_EQ(in.bytes[0], 0x45); // version 4, 20-byte header
    EXPECT_EQ(in.source(), inet_addr(VethPair::kPeerAddress));
    EXPECT_EQ(in.destination(), inet_addr(VethPair::kLocalAddress));
    EXPECT_EQ(in.destinationPort(), 9999);
    EXPECT_EQ(in.udpPayload(), "inbound");
    EXPECT_EQ(in.from, inet_addr(VethPair::kPeerAddress));

    Datagram out = NextUdp(s);
    ASSERT_FALSE(out.bytes.empty());
    EXPECT_EQ(out.source(), inet_addr(VethPair::kLocalAddress));
    EXPECT_EQ(out.destination(), inet_addr(VethPair::kPeerAddress));
    EXPECT_EQ(out.destinationPort(), 9998);
    EXPECT_EQ(out.udpPayload(), "outbound");

    sockaddr_in name{};
    int namelen = sizeof name;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(name.sin_family, AF_INET);
    EXPECT_EQ(name.sin_addr.s_addr, inet_addr(VethPair::kLocalAddress));
}

TEST_F(RawSocketTest, PacketsOfOtherAddressesOnTheSameInterfaceAreLeftOut) {
    ASSERT_TRUE(pair().IpLocal("addr add 198.18.0.3/24 dev veth0"));
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp();
    ASSERT_TRUE(nettest::SendUdp(peer, "198.18.0.3", 9999, Bytes("other")));
    ASSERT_TRUE(nettest::SendUdp(peer, VethPair::kLocalAddress, 9997, Bytes("mine")));
    nettest::CloseFd(peer);
    EXPECT_EQ(NextUdp(s).udpPayload(), "mine");
}

TEST_F(RawSocketTest, LoopbackDeliversEachPacketOnce) {
    SOCKET s = OpenWatching("127.0.0.1");
    ASSERT_TRUE(nettest::SendUdpFromHere("127.0.0.1", 9996, Bytes("first")));
    ASSERT_TRUE(nettest::SendUdpFromHere("127.0.0.1", 9996, Bytes("second")));
    EXPECT_EQ(NextUdp(s).udpPayload(), "first");
    EXPECT_EQ(NextUdp(s).udpPayload(), "second");
}

TEST_F(RawSocketTest, DatagramLongerThanTheBufferFailsWithMsgSizeAndIsDropped) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp();
    ASSERT_TRUE(nettest::SendUdp(peer, VethPair::kLocalAddress, 9999, std::vector<std::uint8_t>(300, 'x')));
    ASSERT_TRUE(nettest::SendUdp(peer, VethPair::kLocalAddress, 9999, Bytes("small")));
    nettest::CloseFd(peer);

    char buf[100];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, MSG_PEEK, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(buf[28], 'x'); // the buffer holds the datagram's start
    EXPECT_EQ(NextUdp(s).udpPayload(), "small");
}

TEST_F(RawSocketTest, QuietSocketTimesOutAndReceiveAllOffStopsDelivery) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    DWORD wait = 100;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait), 0);
    char buf[64];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

    ASSERT_EQ(ReceiveAll(s, RCVALL_OFF), 0);
    ASSERT_TRUE(nettest::SendUdpFromHere(VethPair::kPeerAddress, 9995, Bytes("unseen")));
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

TEST_F(RawSocketTest, BindAndReceiveAllFailAsWinsockDoes) {
    SOCKET s = Open();
    DWORD on = RCVALL_ON, returned = 0;
    EXPECT_EQ(ReceiveAll(s, RCVALL_ON), SOCKET_ERROR) << "not bound yet";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    char buf[64];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    EXPECT_EQ(Bind(s, "203.0.113.9"), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(Bind(s, ""), SOCKET_ERROR); // inet_addr("") is INADDR_NONE
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    ASSERT_EQ(Bind(s, VethPair::kLocalAddress), 0);
    EXPECT_EQ(Bind(s, VethPair::kLocalAddress), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(WSAIoctl(s, SIO_RCVALL, &on, 2, nullptr, 0, &returned, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    EXPECT_EQ(WSAIoctl(s, 0x98000002u, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    SOCKET any = Open();
    ASSERT_EQ(Bind(any, "0.0.0.0"), 0);
    EXPECT_EQ(ReceiveAll(any, RCVALL_ON), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    ASSERT_EQ(closesocket(s), 0);
    sockets_.erase(sockets_.begin());
    EXPECT_EQ(closesocket(s), SOCKET_ERROR); // a handle is closed once
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(RawSocketTest, WithoutTheRightToOpenPacketSocketsCreationFailsWithAccessDenied) {
    SOCKET s = 0;
    int error = 0;
    std::thread([&] {
        ASSERT_TRUE(nettest::DropCapability(nettest::kCapNetRaw));
        s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        error = WSAGetLastError();
    }).join();
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(error, WSAEACCES);
}

} // namespace
