// Linux packet sockets behind Winsock's raw sockets. Plain types only (see rtnetlink.h); every call
// returns 0 or an errno value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::net {

// A packet socket that receives nothing until AttachPacketSocket.
int OpenPacketSocket(int* fd);
// Receives every IPv4 packet on the interface whose source or destination is address (network order),
// starting at its IP header. On a loopback interface each packet passes once, not once per direction.
int AttachPacketSocket(int fd, std::uint32_t ifindex, bool loopback, std::uint32_t address);
// Receives nothing more.
int DetachPacketSocket(int fd);
// One datagram; *size is its whole length, which may exceed capacity (the rest is discarded).
int ReceivePacket(int fd, void* buffer, std::size_t capacity, bool peek, std::size_t* size);
int SetReceiveTimeout(int fd, std::uint32_t milliseconds);
int SetReceiveBuffer(int fd, int bytes);
void CloseDescriptor(int fd);

} // namespace platform::net
