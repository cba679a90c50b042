/*
 * Opens a packet socket narrowed to one IPv4 destination and counts what arrives on it, one system
 * call per datagram. The descriptor is the only state the functions pass on: open it, drain it,
 * then close it.
 */
#include "bench/bare_loop.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace barebench {

int OpenBareSocket(std::uint32_t ifindex, std::uint32_t address, int receiveBuffer) {
    // The plain way: a datagram packet socket of IPv4 on the interface, a filter for the destination
    // address, one recvfrom per packet.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0)
        return -1;
    // The forced option may exceed the system's limit but needs privilege; without it the plain
    // option asks for the same size, capped by that limit.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    // SOCK_DGRAM strips the link header, so offset 16 is the IPv4 destination. The load yields
    // host order, hence ntohl; a mismatch skips one statement and returns 0, which drops the
    // packet.
    sock_filter prog[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(address), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFF),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog fprog{sizeof prog / sizeof prog[0], prog};
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_IP);
    ll.sll_ifindex = static_cast<int>(ifindex);
    if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long DrainBareSocket(int fd, double* seconds) {
    // After 200 ms without a datagram recvfrom fails and ends the loop; that wait stays out of the
    // result because last moves only on a datagram.
    timeval wait{0, 200000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[1600];
    long count = 0;
    auto start = std::chrono::steady_clock::now(), last = start;
    for (;;) {
        ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, nullptr, nullptr);
        if (got < 0)
            break;
        ++count;
        last = std::chrono::steady_clock::now();
    }
    *seconds = std::chrono::duration<double>(last - start).count();
    return count;
}

void CloseBareSocket(int fd) {
    close(fd);
}

} // namespace barebench
