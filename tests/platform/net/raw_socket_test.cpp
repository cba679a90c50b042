// Raw sockets in receive-all mode on a real interface of a namespace of the test's own.
#include "platform/net/winsock.h"
#include "tests/support/bulk_transfer.h"
#include "tests/support/socket_fixture.h"
#include "tests/support/wait.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_support::VethPair;

// Turns the text's characters into payload bytes, without a terminating null.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads an IPv4 packet with a 20-byte header: the UDP header starts at offset 20, so the
// destination port is at 22 and the payload at 28. The accessors do no length checks and need at
// least 28 bytes.
struct Datagram {
    std::vector<std::uint8_t> bytes;
    // The sender as recvfrom reported it, kept apart from the header's source so that a test can
    // compare the two.
    ULONG from = 0;

    int protocol() const { return bytes[9]; }
    // Stays in network byte order, like the result of inet_addr, so the two compare without
    // swapping.
    ULONG source() const { return Word32(12); }
    ULONG destination() const { return Word32(16); }
    // Put together from the high byte first: 0x27 and 0x0F give 0x270F, which is 9999.
    int destinationPort() const { return bytes[22] << 8 | bytes[23]; }
    std::string udpPayload() const { return std::string(bytes.begin() + 28, bytes.end()); }
    // Copies the four bytes because the vector's data at this offset need not be aligned for a
    // ULONG.
    ULONG Word32(int at) const {
        ULONG v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

// Opens raw sockets in the test's namespace and keeps a list of them, so that a test that stops
// early at an ASSERT still has them closed.
class RawSocketTest : public SocketNamespaceTest {
protected:
    // The sockets go first, then the library's own count must be back to zero, and only then does
    // the base class take its part down.
    void TearDown() override {
        for (SOCKET s : sockets_)
            closesocket(s);
        EXPECT_EQ(platform::net::OpenSocketCount(), 0);
        SocketNamespaceTest::TearDown();
    }

    // Only a valid socket goes on the list, so TearDown has no failed handle to close. The caller
    // still gets INVALID_SOCKET after a failure.
    SOCKET Open() {
        SOCKET s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        EXPECT_NE(s, INVALID_SOCKET) << WSAGetLastError();
        if (s != INVALID_SOCKET)
            sockets_.push_back(s);
        DWORD wait = 3000; // a lost packet fails the test instead of hanging it
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        return s;
    }

    // Returns what bind returned and checks nothing itself, because some tests expect it to fail.
    // The port stays zero.
    static int Bind(SOCKET s, const char* address) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = inet_addr(address);
        return bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }

    static int ReceiveAll(SOCKET s, DWORD mode) {
        // Starts at 99 so that the zero expected after a success must have been written by the
        // call.
        DWORD returned = 99, out = 0;
        int r = WSAIoctl(s, SIO_RCVALL, &mode, sizeof mode, &out, sizeof out, &returned, nullptr, nullptr);
        if (r == 0) {
            EXPECT_EQ(returned, 0u);
        }
        return r;
    }

    // Binding has to come before receive-all, which fails with WSAEINVAL on an unbound socket.
    SOCKET OpenWatching(const char* address) {
        SOCKET s = Open();
        EXPECT_EQ(Bind(s, address), 0) << WSAGetLastError();
        EXPECT_EQ(ReceiveAll(s, RCVALL_ON), 0) << WSAGetLastError();
        return s;
    }

    // The next UDP datagram the socket receives; empty bytes when none arrives.
    static Datagram NextUdp(SOCKET s) {
        // Reads on past packets that are not UDP, such as the ICMP answer a system sends for a
        // datagram to a port nobody listens on. The loop ends at the first UDP datagram or the
        // first failed receive, which includes a timeout.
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
            // 28 bytes are the 20 of the IP header and the 8 of the UDP header, the least that the
            // accessors can work on.
            if (got >= 28 && d.protocol() == IPPROTO_UDP)
                return d;
        }
    }

    // Kept in the order of opening, which the test that closes a socket by hand relies on.
    std::vector<SOCKET> sockets_;
};

TEST_F(RawSocketTest, ReceivesEveryPacketOfTheAddressBothWaysFromTheIpHeader) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp(40000);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(test_support::SendUdp(peer, VethPair::kLocalAddress, 9999, Bytes("inbound")));
    // Sent from the socket's own side of the link, to show that outgoing packets are delivered as
    // well.
    ASSERT_TRUE(test_support::SendUdpFromHere(VethPair::kPeerAddress, 9998, Bytes("outbound")));
    test_support::CloseFd(peer);

    // The inbound datagram was sent first and is expected first.
    Datagram in = NextUdp(s);
    ASSERT_FALSE(in.bytes.empty());
    EXPECT_EQ(in.bytes[0], 0x45); // version 4, 20-byte header
    EXPECT_EQ(in.source(), inet_addr(VethPair::kPeerAddress));
    EXPECT_EQ(in.destination(), inet_addr(VethPair::kLocalAddress));
    EXPECT_EQ(in.destinationPort(), 9999);
    EXPECT_EQ(in.udpPayload(), "inbound");
    // The address from recvfrom agrees with the source in the header.
    EXPECT_EQ(in.from, inet_addr(VethPair::kPeerAddress));

    Datagram out = NextUdp(s);
    ASSERT_FALSE(out.bytes.empty());
    EXPECT_EQ(out.source(), inet_addr(VethPair::kLocalAddress));
    EXPECT_EQ(out.destination(), inet_addr(VethPair::kPeerAddress));
    EXPECT_EQ(out.destinationPort(), 9998);
    EXPECT_EQ(out.udpPayload(), "outbound");

    // The name reported is the bound address, which the switch to receive-all has not changed.
    sockaddr_in name{};
    int namelen = sizeof name;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&name), &namelen), 0);
    EXPECT_EQ(name.sin_family, AF_INET);
    EXPECT_EQ(name.sin_addr.s_addr, inet_addr(VethPair::kLocalAddress));
}

TEST_F(RawSocketTest, PacketsOfOtherAddressesOnTheSameInterfaceAreLeftOut) {
    // A second address on the same interface, so the interface alone cannot tell the two datagrams
    // apart.
    ASSERT_TRUE(pair().IpLocal("addr add 198.18.0.3/24 dev veth0"));
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp();
    ASSERT_TRUE(test_support::SendUdp(peer, "198.18.0.3", 9999, Bytes("other")));
    ASSERT_TRUE(test_support::SendUdp(peer, VethPair::kLocalAddress, 9997, Bytes("mine")));
    test_support::CloseFd(peer);
    // "other" was sent first, so it would be the first thing received if the address were not
    // checked.
    EXPECT_EQ(NextUdp(s).udpPayload(), "mine");
}

// A loopback packet passes the interface once going out and once coming in. If both passes were
// delivered, the second receive would give "first" again.
TEST_F(RawSocketTest, LoopbackDeliversEachPacketOnce) {
    SOCKET s = OpenWatching("127.0.0.1");
    ASSERT_TRUE(test_support::SendUdpFromHere("127.0.0.1", 9996, Bytes("first")));
    ASSERT_TRUE(test_support::SendUdpFromHere("127.0.0.1", 9996, Bytes("second")));
    EXPECT_EQ(NextUdp(s).udpPayload(), "first");
    EXPECT_EQ(NextUdp(s).udpPayload(), "second");
}

// 300 bytes of payload make a datagram of 328 bytes with the headers, far more than the 100 of the
// buffer.
TEST_F(RawSocketTest, DatagramLongerThanTheBufferFailsWithMsgSizeAndIsDropped) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp();
    ASSERT_TRUE(
        test_support::SendUdp(peer, VethPair::kLocalAddress, 9999, std::vector<std::uint8_t>(300, 'x')));
    ASSERT_TRUE(test_support::SendUdp(peer, VethPair::kLocalAddress, 9999, Bytes("small")));
    test_support::CloseFd(peer);

    char buf[100];
    // Peeking fails in the same way but leaves the datagram queued, so the next receive meets it
    // again. That one removes it, and "small" follows.
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, MSG_PEEK, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(buf[28], 'x'); // the buffer holds the datagram's start
    EXPECT_EQ(NextUdp(s).udpPayload(), "small");
}

TEST_F(RawSocketTest, QuietSocketTimesOutAndReceiveAllOffStopsDelivery) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    // Replaces the 3 seconds set in Open, since this test waits for two timeouts on purpose.
    DWORD wait = 100;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait), 0);
    char buf[64];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

    // The socket stays open and bound, so the next receive runs into the timeout and not into
    // another error.
    ASSERT_EQ(ReceiveAll(s, RCVALL_OFF), 0);
    ASSERT_TRUE(test_support::SendUdpFromHere(VethPair::kPeerAddress, 9995, Bytes("unseen")));
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
}

// Runs one socket through the failures in the order of its life: unbound, bound, closed. The
// failed binds must leave it unbound, or the good bind after them would fail.
TEST_F(RawSocketTest, BindAndReceiveAllFailAsWinsockDoes) {
    SOCKET s = Open();
    DWORD on = RCVALL_ON, returned = 0;
    EXPECT_EQ(ReceiveAll(s, RCVALL_ON), SOCKET_ERROR) << "not bound yet";
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    char buf[64];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // An address that no interface of the namespace has.
    EXPECT_EQ(Bind(s, "203.0.113.9"), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(Bind(s, ""), SOCKET_ERROR); // inet_addr("") is INADDR_NONE
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // A length of 8 is shorter than a sockaddr_in, so the address is refused before its contents
    // matter.
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), 8), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);

    ASSERT_EQ(Bind(s, VethPair::kLocalAddress), 0);
    // A socket is bound once, even if the address is the same.
    EXPECT_EQ(Bind(s, VethPair::kLocalAddress), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    // Two bytes of input are too few for the DWORD that holds the mode.
    EXPECT_EQ(WSAIoctl(s, SIO_RCVALL, &on, 2, nullptr, 0, &returned, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEFAULT);
    // The arguments are right apart from the control code, so the code itself is what is refused.
    EXPECT_EQ(WSAIoctl(s, 0x98000002u, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    // Binding to the wildcard address works, but receive-all needs one particular address to
    // watch.
    SOCKET any = Open();
    ASSERT_EQ(Bind(any, "0.0.0.0"), 0);
    EXPECT_EQ(ReceiveAll(any, RCVALL_ON), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    ASSERT_EQ(closesocket(s), 0);
    // Taken off the list so that TearDown does not close it again. It is the first entry because
    // it was opened first.
    sockets_.erase(sockets_.begin());
    EXPECT_EQ(closesocket(s), SOCKET_ERROR); // a handle is closed once
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(RawSocketTest, WithoutTheRightToOpenPacketSocketsCreationFailsWithAccessDenied) {
    SOCKET s = 0;
    int error = 0;
    // Linux keeps capabilities per thread, so the right is dropped in a thread that ends here and
    // the test's own thread keeps it. An ASSERT inside leaves only the lambda, and s would then
    // still be 0 and fail the check below.
    std::thread([&] {
        ASSERT_TRUE(test_support::DropCapability(test_support::kCapNetRaw));
        s = WSASocketA(AF_INET, SOCK_RAW, IPPROTO_IP, nullptr, 0, WSA_FLAG_OVERLAPPED);
        // Read in the same thread, because the last error is kept per thread.
        error = WSAGetLastError();
    }).join();
    EXPECT_EQ(s, INVALID_SOCKET);
    EXPECT_EQ(error, WSAEACCES);
}

// The Internet checksum of bytes, byte by byte as the standard defines it; 0 when the sum checks.
std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to,
                       std::uint32_t sum = 0) {
    // Adds big-endian 16-bit words. An odd last byte counts as the high half of a word whose low
    // half is zero.
    for (std::size_t i = from; i < to; i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < to ? bytes[i + 1] : 0));
    // Folds the carries back into the low 16 bits until none are left. For example, 0x2FFFD
    // becomes 0xFFFD + 2 = 0xFFFF, and its complement is 0. A range that contains its own correct
    // checksum field ends up like this.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint32_t Be32(const std::uint8_t* p) {
    // Each byte is widened before the shift, since a byte of 0x80 or more moved up by 24 would not
    // fit a signed int.
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Puts the peer-to-local TCP stream together again from the segments a raw socket hands out, and checks
// every TCP packet of the address on the way.
class StreamCapture {
public:
    // Checks the length and both checksums of packets in either direction, then uses only the
    // peer's segments to rebuild the stream. The position worked out from the sequence number
    // decides where the bytes belong, not the order of arrival.
    void Add(const std::vector<std::uint8_t>& d) {
        // 40 bytes are the smallest IP and TCP headers together. Anything shorter or not TCP is
        // passed over and is no error.
        if (d.size() < 40 || d[9] != IPPROTO_TCP)
            return;
        // Both header lengths are stored in 4-byte words: 0x45 gives 5 * 4 = 20 bytes of IP, and a
        // TCP offset byte of 0x80 gives 8 * 4 = 32, which includes 12 bytes of options.
        const std::size_t ip = (d[0] & 0x0F) * 4u, tcp = (d[ip + 12] >> 4) * 4u;
        const std::size_t total = static_cast<std::size_t>(d[2] << 8 | d[3]);
        // The length in the header must match what was received. More than 1500 bytes would mean
        // several segments merged into one, which is not what goes over the wire.
        if (total != d.size() || d.size() > 1500)
            Fail("a packet of " + std::to_string(d.size()) + " bytes says " + std::to_string(total));
        if (Checksum(d, 0, ip) != 0)
            Fail("bad IP checksum");
        // The TCP checksum also covers the two addresses, the protocol and the TCP length, which
        // are not part of the TCP bytes. Their sum is the starting value for Checksum.
        std::uint32_t pseudo = (d[12] << 8 | d[13]) + (d[14] << 8 | d[15]) + (d[16] << 8 | d[17]) +
                               (d[18] << 8 | d[19]) + IPPROTO_TCP + static_cast<std::uint32_t>(d.size() - ip);
        if (Checksum(d, ip, d.size(), pseudo) != 0)
            Fail("bad TCP checksum");
        const bool inbound = d[12] == 198 && d[15] == 2; // from the peer
        // Packets from the local side are only counted, after their checksums were checked like
        // the others.
        if (!inbound) {
            ++outbound_;
            return;
        }
        const std::uint8_t flags = d[ip + 13];
        const std::uint32_t seq = Be32(&d[ip + 4]);
        // The SYN takes up one sequence number itself, so the stream's first byte has the number
        // isn_ + 1.
        if (flags & 0x02) { // SYN
            isn_ = seq;
            synSeen_ = true;
            return;
        }
        const std::size_t payload = d.size() - ip - tcp;
        if (flags & 0x01)
            finSeen_ = true;
        // Segments without payload, and anything before the SYN, add no bytes. A FIN without data
        // is placed at the end of what has been put together so far.
        if (!synSeen_ || payload == 0) {
            finAt_ = (flags & 0x01) ? expected_.load() : finAt_;
            return;
        }
        const std::uint16_t id = static_cast<std::uint16_t>(d[4] << 8 | d[5]);
        // Compares with the data segment that arrived just before. Equal identifications would
        // mean that one large packet was cut up without numbering the pieces.
        if (haveId_ && id == lastId_)
            ++sameIds_;
        haveId_ = true;
        lastId_ = id;
        ++segments_;
        // The offset in the stream modulo 2^32. With isn_ 1000, sequence number 1001 gives 0.
        const std::uint32_t rel = seq - isn_ - 1;
        // Widens the offset to 64 bits by taking the signed distance from the bytes already put
        // together. With expected_ at 0x1'0000'0000, a rel of 0xFFFFFA58 is 1448 bytes behind and
        // not almost 4 GiB ahead. This holds while a segment lies within 2 GiB of expected_.
        const std::uint64_t at =
            expected_ + static_cast<std::int32_t>(rel - static_cast<std::uint32_t>(expected_.load()));
        if (flags & 0x01)
            finAt_ = at + payload;
        // Packets of one flow may reach the socket out of order when two processors hand them over at
        // once, as on a real link: the ones ahead wait here.
        early_[at].assign(d.begin() + static_cast<long>(ip + tcp), d.end());
        // Takes segments from the front as long as they start at or before the end reached. If the
        // one at 1448 comes first, it waits; when the one at 0 arrives, the end moves to 1448 and
        // then to 2896.
        for (auto it = early_.begin(); it != early_.end() && it->first <= expected_;) {
            const std::uint64_t from = it->first;
            const auto& bytes = it->second;
            std::vector<std::uint8_t> want(bytes.size());
            // The expected bytes depend only on the position in the stream, so data put in the
            // wrong place shows up as well as damaged data.
            test_support::FillStream(from, want.data(), want.size());
            if (want != bytes)
                Fail("other bytes at " + std::to_string(from));
            // A segment sent again may end before the point already reached, and the end must not
            // move back.
            expected_ = std::max(expected_.load(), from + bytes.size());
            it = early_.erase(it);
        }
    }
    // Counts each failure but keeps the text of the first only, as later ones often follow from
    // it.
    void Fail(const std::string& why) {
        if (errors_++ == 0)
            firstError_ = why;
    }

    // Atomic, like finSeen_, because the test's thread watches both while the reader thread is
    // still adding packets.
    std::atomic<std::uint64_t> expected_{0}; // the stream's bytes put together so far
    std::atomic<bool> finSeen_{false};       // the peer's FIN came by
    // Plain numbers written by the reader thread, so the test reads them only after joining it.
    std::uint64_t segments_ = 0, outbound_ = 0, sameIds_ = 0, errors_ = 0;
    // The stream position just after the last byte before the FIN. It equals the stream's length
    // when nothing is missing.
    std::uint64_t finAt_ = 0;
    std::string firstError_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> early_; // segments ahead of the stream's end

private:
    std::uint32_t isn_ = 0;
    bool synSeen_ = false, haveId_ = false;
    std::uint16_t lastId_ = 0;
};

TEST_F(RawSocketTest, ADownloadComesAsWirePacketsThatAddUpToTheStream) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    // This reader checks every byte and is much slower than the worker in a sanitizer build: room for
    // the blocks the kernel hands over part-filled while the transfer waits for it.
    DWORD ring = 64u << 20;
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&ring), sizeof ring), 0);
    StreamCapture capture;
    std::atomic<bool> done{false};
    int failedReceives = 0, lastError = 0;
    std::thread reader([&] {
        std::vector<std::uint8_t> d;
        // Larger than the 1500 bytes a packet may have here, so a merged packet above 1600 would
        // fail the receive and be counted.
        char buf[1600]; // the watcher's buffer
        // A receive on a quiet socket ends after the timeout set in Open, so the loop gets to see
        // done and the join cannot hang.
        while (!done.load()) {
            int got = recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr);
            if (got == SOCKET_ERROR) {
                // A timeout only means that nothing came. Other errors are counted here and
                // checked after the join.
                if (WSAGetLastError() != WSAETIMEDOUT) {
                    ++failedReceives;
                    lastError = WSAGetLastError();
                }
                continue;
            }
            d.assign(buf, buf + got);
            capture.Add(d);
        }
    });
    // The receiving end reads no more than 1 MiB ahead of the capture, and its small window keeps the
    // sender close behind, so the ring never overflows however slow this build is. A capture that stops
    // moving lets the transfer go on, to fail below instead of hanging.
    std::uint64_t seen = 0;
    auto lastMove = std::chrono::steady_clock::now();
    bool stalled = false;
    auto result = test_support::RunBulkTransfer(
        pair(), 5001, test_support::kBulkTestBytes,
        [&](std::uint64_t received) {
            const std::uint64_t at = capture.expected_.load();
            // Returning true lets the receiving end read on. With 5 MiB captured, it goes on below
            // 6 MiB received and is held back from there.
            if (stalled || received < at + (1u << 20))
                return true;
            // Progress since the last held-back call restarts the 15 seconds, so a slow capture is
            // not taken for a stopped one.
            if (at != seen) {
                seen = at;
                lastMove = std::chrono::steady_clock::now();
            }
            // Once set, this stays set, because the first test above then returns true on each
            // later call.
            stalled = std::chrono::steady_clock::now() - lastMove > std::chrono::seconds(15);
            return stalled;
        },
        1 << 20);
    // The whole stream and the FIN that closes it (which may overtake the last segments).
    test_support::Eventually(
        [&] { return capture.expected_.load() >= test_support::kBulkTestBytes && capture.finSeen_.load(); });
    // The reader must have ended before the capture's plain fields are read below.
    done.store(true);
    reader.join();

    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(stalled) << "the capture stopped at " << seen;
    EXPECT_EQ(failedReceives, 0) << "last error " << lastError;
    // A dropped packet would leave a hole that looks like a fault in the capture, so drops are
    // checked on their own.
    EXPECT_EQ(platform::net::DroppedPackets(s), 0u);
    EXPECT_EQ(capture.errors_, 0u) << capture.firstError_;
    EXPECT_EQ(capture.expected_.load(), test_support::kBulkTestBytes);
    EXPECT_EQ(capture.finAt_, test_support::kBulkTestBytes) << "FIN on the segment that ends the stream";
    EXPECT_EQ(capture.sameIds_, 0u) << "each wire packet has an identification of its own";
    EXPECT_TRUE(capture.early_.empty()) << "a hole at " << capture.expected_.load();
    // 1448 is the payload of a 1500-byte packet after 20 bytes of IP and 32 of TCP header with
    // timestamps, so fewer segments than this would mean some were larger than the wire allows.
    EXPECT_GE(capture.segments_, test_support::kBulkTestBytes / 1448);
    EXPECT_GT(capture.outbound_, 0u) << "the acknowledgements, their checksums completed";
}

class JumboRawSocketTest : public RawSocketTest {
protected:
    // An MTU of 9000 lets the 8000-byte payload below travel as one packet of 8028 bytes, without
    // being split into fragments.
    int Mtu() const override { return 9000; }
};

TEST_F(JumboRawSocketTest, ADatagramLongerThanTheBufferStillFailsWithMsgSize) {
    SOCKET s = OpenWatching(VethPair::kLocalAddress);
    int peer = pair().OpenPeerUdp();
    ASSERT_TRUE(
        test_support::SendUdp(peer, VethPair::kLocalAddress, 9999, std::vector<std::uint8_t>(8000, 'j')));
    ASSERT_TRUE(test_support::SendUdp(peer, VethPair::kLocalAddress, 9999, Bytes("small")));
    test_support::CloseFd(peer);
    // Enough for a packet of usual size but not for the 8028 bytes sent, so the receive must
    // report the cut instead of returning a short datagram as whole.
    char buf[1600];
    EXPECT_EQ(recvfrom(s, buf, sizeof buf, 0, nullptr, nullptr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEMSGSIZE);
    EXPECT_EQ(buf[28], 'j');
    EXPECT_EQ(NextUdp(s).udpPayload(), "small");
}

} // namespace
