// Linux packet sockets behind Winsock's raw sockets. Plain types only (see rtnetlink.h); every call
// returns 0 or an errno value.
//
// Threads: one thread reads (Receive: the thread in recv, the watcher's worker); any thread may make the
// other calls meanwhile, as Winsock lets any thread use any socket. receiveLock_ guards the ring and the
// reader's place in it; Receive lets go of it while it waits in poll, so Attach, Detach, SetReceiveTimeout
// and SetReceiveBuffer (the thread that sets the socket up or closes it) wait for one packet's copy at
// most. Drops is asked from any thread while the reader receives (a test, a benchmark) and takes
// statsLock_ alone, never the reader's lock: reading the kernel's counters resets them, so two askers
// must not both add the same count or lose one.
#pragma once

#include "platform/net/wire_segments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace platform::net {

// A packet socket read through a memory-mapped receive ring: no system call per packet while packets
// wait, and the kernel's offload information beside each one, so that every receive hands out one packet
// as it crossed the wire.
class PacketSocket {
public:
    // A socket that receives nothing until Attach.
    static int Open(std::unique_ptr<PacketSocket>* socket);
    ~PacketSocket();
    PacketSocket(const PacketSocket&) = delete;
    PacketSocket& operator=(const PacketSocket&) = delete;

    // Receives every IPv4 packet on the interface whose source or destination is address (network order).
    // On a loopback interface each packet passes once, not once per direction. With ipv6, every IPv6
    // packet of the interface too.
    int Attach(std::uint32_t ifindex, bool loopback, std::uint32_t address, bool ipv6 = false);
    // Receives nothing more; packets already waiting can still be read.
    int Detach();
    // 0: wait without end.
    void SetReceiveTimeout(std::uint32_t milliseconds);
    // The ring's size. A ring in use is made anew: packets waiting in it are dropped.
    int SetReceiveBuffer(std::size_t bytes);
    // One wire packet from its IP header on; *size is its whole length, which may exceed capacity (then
    // the rest is discarded, unless peek). EAGAIN when the timeout passes first.
    int Receive(void* buffer, std::size_t capacity, bool peek, std::size_t* size);
    // Packets the kernel could not put into the ring because it was full, since the socket was opened.
    std::uint64_t Drops();

    static constexpr std::size_t kDefaultRingBytes = 8u << 20;

private:
    explicit PacketSocket(int fd);
    int MakeRing(std::size_t bytes); // receiveLock_ held
    void DropRing();                 // receiveLock_ held
    bool LoadNextPacket();           // receiveLock_ held; false when the current block is used up
    void ReleaseBlock();             // receiveLock_ held

    const int fd_;
    std::size_t ringBytes_ = kDefaultRingBytes;
    std::uint64_t drops_ = 0; // statsLock_
    std::mutex statsLock_;

    // The ring and the reader's place in it.
    std::mutex receiveLock_;
    std::uint8_t* ring_ = nullptr;
    std::size_t blockSize_ = 0, blockCount_ = 0;
    std::size_t block_ = 0;         // the block read now
    std::uint32_t packetIndex_ = 0; // packets of that block already loaded
    std::size_t packetOffset_ = 0;  // the last loaded packet's place in its block; 0 for none
    bool loaded_ = false;           // segments_ holds a packet not yet fully handed out
    WireSegments segments_;
    int timeoutMs_ = -1;
};

} // namespace platform::net
