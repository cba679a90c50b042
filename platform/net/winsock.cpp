/*
 * Provides Winsock calls on top of PacketSocket, for raw IPv4 sockets alone. A handle leads
 * through SocketTable to a shared SocketObject, which holds the packet socket and its binding.
 * bind only records an address and the interface that owns it; WSAIoctl with SIO_RCVALL then
 * attaches the packet socket to that interface, and recvfrom reads from it. A caller therefore
 * goes through WSAStartup, WSASocketA, bind, WSAIoctl and recvfrom in that order. The socket calls
 * report failure through the thread's last error.
 */
#include "platform/net/winsock.h"

#include "platform/net/packet_socket.h"
#include "platform/net/rtnetlink.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

namespace platform::net {
namespace {

// Shared by the table and by calls in progress, and destroyed with the last reference. The binding
// is written once, by bind, and not changed afterwards.
struct SocketObject {
    explicit SocketObject(std::unique_ptr<PacketSocket> packetSocket) : socket(std::move(packetSocket)) {}
    SocketObject(const SocketObject&) = delete;
    SocketObject& operator=(const SocketObject&) = delete;

    // The pointer never changes after construction, so a receive can use it without taking the
    // lock.
    const std::unique_ptr<PacketSocket> socket;
    std::mutex lock;                // guards changes of the binding below
    std::atomic<bool> bound{false}; // read without the lock by receives
    ULONG address = 0;              // network order
    std::uint32_t ifindex = 0;
    bool loopback = false;
    bool ipv6 = false; // receive-all takes the interface's IPv6 packets too
};

// Handles are never reused, so a stale handle can never reach another socket's descriptor. A receive holds
// its own reference: closing a socket while another thread waits on it closes the descriptor once that
// wait is over.
class SocketTable {
public:
    SOCKET Add(std::shared_ptr<SocketObject> object) {
        std::unique_lock hold(lock_);
        SOCKET handle;
        do {
            // Handles go up in steps of 4 from 0x100, so the first is 0x104. The loop passes over
            // 0, INVALID_SOCKET and handles still in the table.
            next_ += 4;
            handle = next_;
        } while (handle == 0 || handle == INVALID_SOCKET || sockets_.count(handle));
        sockets_.emplace(handle, std::move(object));
        return handle;
    }
    // The reference is copied under the lock, so the object outlives a Remove that comes right
    // after. An unknown handle gives null.
    std::shared_ptr<SocketObject> Get(SOCKET handle) const {
        std::shared_lock hold(lock_);
        auto it = sockets_.find(handle);
        return it == sockets_.end() ? nullptr : it->second;
    }
    std::shared_ptr<SocketObject> Remove(SOCKET handle) {
        std::unique_lock hold(lock_);
        auto it = sockets_.find(handle);
        if (it == sockets_.end())
            return nullptr;
        // Moved out so that the last reference is dropped by the caller, after the table lock is
        // released; destroying a socket does not hold up other lookups.
        auto object = std::move(it->second);
        sockets_.erase(it);
        return object;
    }
    int Count() const {
        std::shared_lock hold(lock_);
        return static_cast<int>(sockets_.size());
    }

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<SOCKET, std::shared_ptr<SocketObject>> sockets_;
    SOCKET next_ = 0x100;
};

SocketTable& Sockets() {
    static auto* table = new SocketTable(); // never destroyed: workers may still close sockets at exit
    return *table;
}

// Successful WSAStartup calls not yet matched by WSACleanup. While it is 0, the socket calls fail
// with WSANOTINITIALISED.
std::atomic<int> g_startups{0};

// Translates the errno values of PacketSocket and the rtnetlink calls. A code without a case of
// its own, such as ENODEV, becomes WSAENETDOWN.
int WsaErrorFromErrno(int e) {
    switch (e) {
    case EPERM:
    case EACCES:
        return WSAEACCES;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EAGAIN:
        return WSAETIMEDOUT; // only a timed receive gives it
    case EINVAL:
        return WSAEINVAL;
    case EFAULT:
        return WSAEFAULT;
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    default:
        return WSAENETDOWN;
    }
}

// Lets a call record its error and return in one statement.
int Fail(int error) {
    WSASetLastError(error);
    return SOCKET_ERROR;
}

// The socket behind a handle, or null with the error set.
std::shared_ptr<SocketObject> Lookup(SOCKET s) {
    // Relaxed order is enough, since no other data is published through the count; the table has
    // its own lock.
    if (g_startups.load(std::memory_order_relaxed) <= 0) {
        WSASetLastError(WSANOTINITIALISED);
        return nullptr;
    }
    auto object = Sockets().Get(s);
    if (!object)
        WSASetLastError(WSAENOTSOCK);
    return object;
}

// Finds the interface that owns an address: its index and whether it is a loopback interface.
int FindInterface(ULONG address, std::uint32_t* ifindex, bool* loopback) {
    std::vector<KernelAddress> addresses;
    // Both sides of the comparison below are in network order. The first matching entry wins, and
    // the links are read only once there is a match.
    if (int err = DumpIpv4Addresses(addresses))
        return WsaErrorFromErrno(err);
    for (const auto& a : addresses) {
        if (a.address != address)
            continue;
        std::vector<KernelLink> links;
        if (int err = DumpLinks(links))
            return WsaErrorFromErrno(err);
        *ifindex = a.ifindex;
        *loopback = false;
        // If the link has gone between the two dumps, no entry matches and loopback stays false.
        for (const auto& l : links)
            if (l.ifindex == a.ifindex)
                *loopback = l.loopback;
        return 0;
    }
    return WSAEADDRNOTAVAIL;
}

} // namespace

// Only stores the wish: the flag reaches the packet socket when WSAIoctl next attaches it, so this
// must be called before receive-all is switched on.
int ReceiveIpv6Too(SOCKET s, bool on) {
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    std::lock_guard hold(object->lock);
    object->ipv6 = on;
    return 0;
}

int OpenSocketCount() {
    return Sockets().Count();
}

// Goes to the table directly instead of through Lookup, so it leaves the last error alone and
// works without a startup. An unknown handle counts as 0.
std::uint64_t DroppedPackets(SOCKET s) {
    auto object = Sockets().Get(s);
    return object ? object->socket->Drops() : 0;
}

} // namespace platform::net

using namespace platform::net;

// Returns its error code directly and does not set the last error, unlike the socket calls.
int WSAStartup(WORD versionRequested, LPWSADATA data) {
    BYTE major = LOBYTE(versionRequested), minor = HIBYTE(versionRequested);
    if (data == nullptr)
        return WSAEFAULT;
    if (major < 1)
        return WSAVERNOTSUPPORTED;
    // The major version is in the low byte. Requests above 2.2 are answered with 2.2, so 3.0 and
    // 2.3 both give 2.2, while 1.1 stays 1.1.
    WORD version = (major > 2 || (major == 2 && minor > 2)) ? MAKEWORD(2, 2) : versionRequested;
    std::memset(data, 0, sizeof *data);
    data->wVersion = version;
    data->wHighVersion = MAKEWORD(2, 2);
    std::snprintf(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
    std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
    // Counted only after the checks, so a failed startup needs no cleanup.
    g_startups.fetch_add(1);
    return 0;
}

int WSACleanup() {
    int current = g_startups.load();
    // Lowers the count only while it is positive, so a surplus cleanup cannot push it below 0 and
    // cancel a later startup. A failed exchange reloads current, and the test runs again on the
    // new value.
    while (current > 0 && !g_startups.compare_exchange_weak(current, current - 1)) {
    }
    if (current <= 0)
        return Fail(WSANOTINITIALISED);
    return 0;
}

// Winsock keeps its error where the kernel keeps the last error: per thread.
int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}
void WSASetLastError(int error) {
    SetLastError(static_cast<DWORD>(error));
}

// Accepts only AF_INET, SOCK_RAW and IPPROTO_IP; the protocol info, group and flags are ignored.
// The first failing check decides the error.
SOCKET WSASocketA(int af, int type, int protocol, LPWSAPROTOCOL_INFOA, GROUP, DWORD) {
    int error = 0;
    if (g_startups.load() <= 0)
        error = WSANOTINITIALISED;
    else if (af != AF_INET)
        error = WSAEAFNOSUPPORT;
    else if (type != SOCK_RAW)
        error = WSAESOCKTNOSUPPORT;
    else if (protocol != IPPROTO_IP)
        error = WSAEPROTONOSUPPORT;
    std::unique_ptr<PacketSocket> socket;
    if (error == 0) {
        // A refusal by the system ends up here too: EPERM, for example, is reported as WSAEACCES.
        if (int err = PacketSocket::Open(&socket))
            error = WsaErrorFromErrno(err);
    }
    if (error != 0) {
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return Sockets().Add(std::make_shared<SocketObject>(std::move(socket)));
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    if (name == nullptr || namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    sockaddr_in in;
    // Copied rather than cast, so the caller's buffer needs no particular alignment.
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET)
        return Fail(WSAEAFNOSUPPORT);
    // Held through the interface search, so two threads binding the same socket cannot both pass
    // the test below.
    std::lock_guard hold(object->lock);
    if (object->bound)
        return Fail(WSAEINVAL);
    std::uint32_t ifindex = 0;
    bool loopback = false;
    // INADDR_ANY is accepted without a search and leaves ifindex 0; WSAIoctl later refuses
    // receive-all on such a socket.
    if (in.sin_addr.s_addr != INADDR_ANY) {
        if (int error = FindInterface(in.sin_addr.s_addr, &ifindex, &loopback))
            return Fail(error);
    }
    object->address = in.sin_addr.s_addr;
    object->ifindex = ifindex;
    object->loopback = loopback;
    // Stored last, with release order, to pair with the acquire load in recvfrom, which does not
    // take the lock.
    object->bound.store(true, std::memory_order_release);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(sockaddr_in)))
        return Fail(WSAEFAULT);
    std::lock_guard hold(object->lock);
    if (!object->bound)
        return Fail(WSAEINVAL);
    // Starts zeroed, so the port reads 0: bind keeps no port.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = object->address;
    std::memcpy(name, &in, sizeof in);
    *namelen = sizeof in;
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    if (level != SOL_SOCKET)
        return Fail(WSAEINVAL);
    if (optval == nullptr || optlen < 4)
        return Fail(WSAEFAULT);
    DWORD value;
    std::memcpy(&value, optval, sizeof value);
    int err = 0;
    // Winsock passes this time-out as a DWORD of milliseconds, not as a timeval. For the buffer
    // size, a value with the top bit set, such as 0x80000000, is negative as an int and is refused
    // with WSAEINVAL.
    if (optname == SO_RCVTIMEO)
        object->socket->SetReceiveTimeout(value);
    else if (optname == SO_RCVBUF)
        err = static_cast<int>(value) < 0 ? EINVAL : object->socket->SetReceiveBuffer(value);
    else
        return Fail(WSAENOPROTOOPT);
    return err ? Fail(WsaErrorFromErrno(err)) : 0;
}

int WSAIoctl(SOCKET s, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID, DWORD, LPDWORD bytesReturned,
             LPWSAOVERLAPPED, LPWSAOVERLAPPED_COMPLETION_ROUTINE) {
    // Completes at once; an overlapped structure or completion routine changes nothing here.
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    if (controlCode != SIO_RCVALL)
        return Fail(WSAEINVAL);
    if (inBuffer == nullptr || inSize < sizeof(DWORD))
        return Fail(WSAEFAULT);
    DWORD mode;
    std::memcpy(&mode, inBuffer, sizeof mode);
    // RCVALL_OFF detaches below; the other modes up to this limit are treated alike and attach.
    if (mode > RCVALL_IPLEVEL)
        return Fail(WSAEINVAL);
    // Keeps the binding and the ipv6 flag steady while Attach is given them, and makes concurrent
    // mode changes take turns.
    std::lock_guard hold(object->lock);
    // Receive-all needs a socket bound to one interface's address.
    if (!object->bound || object->address == INADDR_ANY)
        return Fail(WSAEINVAL);
    int err = mode == RCVALL_OFF
                  ? object->socket->Detach()
                  : object->socket->Attach(object->ifindex, object->loopback, object->address, object->ipv6);
    if (err)
        return Fail(WsaErrorFromErrno(err));
    if (bytesReturned)
        *bytesReturned = 0;
    return 0;
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    auto object = Lookup(s);
    if (!object)
        return SOCKET_ERROR;
    if (buf == nullptr || len < 0)
        return Fail(WSAEFAULT);
    if (flags & ~MSG_PEEK)
        return Fail(WSAEOPNOTSUPP);
    // Checked before the receive, so a bad address buffer does not cost the caller a packet.
    if (from != nullptr && (fromlen == nullptr || *fromlen < static_cast<int>(sizeof(sockaddr_in))))
        return Fail(WSAEFAULT);
    if (!object->bound.load(std::memory_order_acquire))
        return Fail(WSAEINVAL);
    std::size_t size = 0;
    // The object's lock is not held here, so a thread waiting for a packet does not block the
    // other calls on the same socket.
    if (int err = object->socket->Receive(buf, static_cast<std::size_t>(len), (flags & MSG_PEEK) != 0, &size))
        return Fail(WsaErrorFromErrno(err));
    // size is the length of the packet, not of what fits: a 1500-byte packet read into 1000 bytes
    // ends in WSAEMSGSIZE.
    if (size > static_cast<std::size_t>(len))
        return Fail(WSAEMSGSIZE);
    if (from != nullptr) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        // An IPv4 header has at least 20 bytes, its version in the top half of the first byte
        // (0x45 >> 4 = 4) and the source address in bytes 12 to 15. For other packets, IPv6 among
        // them, the sender stays 0.0.0.0.
        if (size >= 20 && (static_cast<unsigned char>(buf[0]) >> 4) == 4)
            std::memcpy(&in.sin_addr, buf + 12, 4);
        std::memcpy(from, &in, sizeof in);
        *fromlen = sizeof in;
    }
    return static_cast<int>(size);
}

int closesocket(SOCKET s) {
    if (g_startups.load() <= 0)
        return Fail(WSANOTINITIALISED);
    // The returned reference dies at the end of this condition, which destroys the packet socket
    // unless another call still holds it. Closing the same handle twice gives WSAENOTSOCK.
    if (!Sockets().Remove(s))
        return Fail(WSAENOTSOCK);
    return 0;
}

u_short htons(u_short v) {
    // The shift is done in int and the cast drops the excess: 0x1234 gives 0x12 | 0x123400 =
    // 0x123412, cut to 0x3412.
    return static_cast<u_short>((v >> 8) | (v << 8));
}
u_short ntohs(u_short v) {
    return htons(v);
}
ULONG htonl(ULONG v) {
    // Swaps unconditionally, for a little-endian machine: 0x7F000001 becomes 0x0100007F, stored in
    // memory as 127, 0, 0, 1.
    return __builtin_bswap32(v);
}
ULONG ntohl(ULONG v) {
    return __builtin_bswap32(v);
}

ULONG inet_addr(const char* cp) {
    if (cp == nullptr)
        return INADDR_NONE;
    std::uint64_t parts[4];
    int count = 0;
    const char* p = cp;
    for (;;) {
        if (count == 4)
            return INADDR_NONE;
        int base = 10;
        if (*p == '0') {
            // The 0 is not skipped, so a plain "0" still counts as one digit with the value 0; the
            // 0x prefix is skipped and needs digits after it.
            base = 8;
            if (p[1] == 'x' || p[1] == 'X') {
                base = 16;
                p += 2;
            }
        }
        std::uint64_t value = 0;
        int digits = 0;
        for (;; ++p, ++digits) {
            int d;
            char c = *p;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                break;
            // Reached by an 8 or 9 in an octal part, such as "08".
            if (d >= base)
                return INADDR_NONE;
            value = value * base + d;
            // Tested after each digit, so value stays far below the 64-bit limit however long the
            // text is.
            if (value > 0xFFFFFFFFu)
                return INADDR_NONE;
        }
        // Catches an empty part, as in "", "1..2" or "1.".
        if (digits == 0)
            return INADDR_NONE;
        parts[count++] = value;
        if (*p != '.')
            break;
        ++p;
    }
    // The text may go on after white space, as Winsock reads it.
    if (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        return INADDR_NONE;
    std::uint64_t host;
    switch (count) {
    case 1:
        host = parts[0];
        break;
    case 2:
        if (parts[0] > 0xFF || parts[1] > 0xFFFFFF)
            return INADDR_NONE;
        host = (parts[0] << 24) | parts[1];
        break;
    case 3:
        if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF)
            return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | parts[2];
        break;
    default:
        for (int i = 0; i < 4; ++i)
            if (parts[i] > 0xFF)
                return INADDR_NONE;
        host = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
        break;
    }
    return htonl(static_cast<ULONG>(host));
}

char* inet_ntoa(in_addr in) {
    // Holds the longest text, 15 characters and the NUL. The next call on the same thread
    // overwrites it, so a caller must copy a result it wants to keep.
    thread_local char text[16];
    const auto& b = in.S_un.S_un_b;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b.s_b1, b.s_b2, b.s_b3, b.s_b4);
    return text;
}
