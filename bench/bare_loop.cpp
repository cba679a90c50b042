#include "bench/bare_loop.h"

#include "platform/net/packet_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

namespace barebench {

int OpenBareSocket(std::uint32_t ifindex, std::uint32_t address, int receiveBuffer) {
    int fd = -1;
    if (platform::net::OpenPacketSocket(&fd) != 0)
        return -1;
    platform::net::SetReceiveBuffer(fd, receiveBuffer);
    if (platform::net::AttachPacketSocket(fd, ifindex, false, address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

long DrainBareSocket(int fd, double* seconds) {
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
