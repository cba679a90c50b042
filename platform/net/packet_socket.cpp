#include "platform/net/packet_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::net {

int OpenPacketSocket(int* fd) {
    // Protocol 0: the socket is hooked to no traffic until it is attached.
    int s = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return errno;
    *fd = s;
    return 0;
}

int AttachPacketSocket(int fd, std::uint32_t ifindex, bool loopback, std::uint32_t address) {
    // A datagram socket hands the filter and the reader each packet from its network header on. Only a
    // socket of every protocol sees outgoing packets too, so the filter keeps the IPv4 ones from or to the
    // address; on loopback every packet is seen going out and coming in, so the outgoing copy is dropped.
    const std::uint32_t host = ntohl(address);
    const std::size_t total = loopback ? 13 : 11;
    const std::size_t accept = total - 2, drop = total - 1;
    std::vector<sock_filter> prog;
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::size_t yes, std::size_t no) {
        std::size_t here = prog.size() + 1;
        prog.push_back(
            BPF_JUMP(code, k, static_cast<std::uint8_t>(yes - here), static_cast<std::uint8_t>(no - here)));
    };
    if (loopback) {
        prog.push_back(
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
        jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, drop, prog.size() + 1);
    }
    prog.push_back(
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)));
    jump(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, prog.size() + 1, drop);
    prog.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0));
    prog.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0));
    jump(BPF_JMP | BPF_JEQ | BPF_K, 0x40, prog.size() + 1, drop);
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12)); // source address
    jump(BPF_JMP | BPF_JEQ | BPF_K, host, accept, prog.size() + 1);
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16)); // destination address
    jump(BPF_JMP | BPF_JEQ | BPF_K, host, accept, drop);
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0x40000)); // whole packet, even a coalesced one
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0));

    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
        return errno;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0)
        return errno;
    return 0;
}

int DetachPacketSocket(int fd) {
    // Binding cannot take a socket's protocol back to none, so a filter that keeps nothing stands in.
    sock_filter none = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog fprog{1, &none};
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
        return errno;
    return 0;
}

int ReceivePacket(int fd, void* buffer, std::size_t capacity, bool peek, std::size_t* size) {
    for (;;) {
        // MSG_TRUNC makes the result the datagram's whole length.
        ssize_t got = recv(fd, buffer, capacity, MSG_TRUNC | (peek ? MSG_PEEK : 0));
        if (got >= 0) {
            *size = static_cast<std::size_t>(got);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int SetReceiveTimeout(int fd, std::uint32_t milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return errno;
    return 0;
}

int SetReceiveBuffer(int fd, int bytes) {
    // Windows puts no system-wide cap on the size; a privileged caller gets the same here.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
        return 0;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0)
        return errno;
    return 0;
}

void CloseDescriptor(int fd) {
    close(fd);
}

} // namespace platform::net
