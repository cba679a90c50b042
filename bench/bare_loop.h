// The reference receive loop: a plain recvfrom loop on a packet socket that sees the same traffic as the
// watcher's socket. Plain types only, beside the Winsock names of the watcher side.
#pragma once

#include <cstdint>

namespace barebench {

// A packet socket receiving the IPv4 packets of the address (network order) on the interface, with a
// receive buffer of the given size; -1 on failure.
int OpenBareSocket(std::uint32_t ifindex, std::uint32_t address, int receiveBuffer);
// Receives until the queue has been empty for a moment; returns the datagrams received and sets seconds
// to the time from the first receive to the last datagram.
long DrainBareSocket(int fd, double* seconds);
void CloseBareSocket(int fd);

} // namespace barebench
