#include "platform/net/packet_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace platform::net {
namespace {

// The header the kernel puts before each packet on a socket with PACKET_VNET_HDR (its C header cannot be
// read by a C++ compiler). Fields in this machine's byte order.
struct VnetHeader {
    std::uint8_t flags;
    std::uint8_t gsoType;
    std::uint16_t headerLength;
    std::uint16_t gsoSize;
    std::uint16_t checksumStart;  // from the link header
    std::uint16_t checksumOffset; // from checksumStart
};
static_assert(sizeof(VnetHeader) == 10);
constexpr std::uint8_t kVnetNeedsChecksum = 1;

// A block holds a whole merged packet of the usual size limit (64 KiB) several times over. The kernel hands
// a block to the reader when it is full, or when it has held packets for kBlockTimeoutMs: the most a name
// waits on a quiet link. Small blocks waste little room when the timeout hands them over part-filled.
constexpr std::size_t kBlockSize = 256u << 10;
constexpr std::size_t kMinBlocks = 8, kMaxBlocks = 4096;
constexpr unsigned kFrameSize = 2048;
constexpr unsigned kBlockTimeoutMs = 8;

std::uint32_t BlockStatus(const std::uint8_t* block) {
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block);
    return __atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE);
}

std::vector<sock_filter> AddressFilter(bool loopback, std::uint32_t address, bool ipv6) {
    // The socket sees packets from their link header on; the loads go from the network header, whatever
    // the link. Only a socket of every protocol sees outgoing packets too, so the filter keeps the IPv4
    // ones from or to the address (and with ipv6 every IPv6 packet of the interface: its addresses are
    // many and change); on loopback every packet is seen going out and coming in, so the outgoing copy is
    // dropped.
    const std::uint32_t host = ntohl(address);
    const std::size_t total = (loopback ? 13 : 11) + (ipv6 ? 4 : 0);
    const std::size_t accept = total - 2, drop = total - 1;
    std::vector<sock_filter> prog;
    auto jump = [&](std::uint16_t code, std::uint32_t k, std::size_t yes, std::size_t no) {
        std::size_t here = prog.size() + 1;
        prog.push_back(
            BPF_JUMP(code, k, static_cast<std::uint8_t>(yes - here), static_cast<std::uint8_t>(no - here)));
    };
    auto net = [](std::uint32_t offset) { return static_cast<std::uint32_t>(SKF_NET_OFF) + offset; };
    if (loopback) {
        prog.push_back(
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
        jump(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, drop, prog.size() + 1);
    }
    prog.push_back(
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PROTOCOL)));
    const std::size_t notIpv4 = ipv6 ? prog.size() + 8 : drop; // the IPv6 test after the IPv4 block
    jump(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, prog.size() + 1, notIpv4);
    prog.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, net(0)));
    prog.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0));
    jump(BPF_JMP | BPF_JEQ | BPF_K, 0x40, prog.size() + 1, drop);
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, net(12))); // source address
    jump(BPF_JMP | BPF_JEQ | BPF_K, host, accept, prog.size() + 1);
    prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, net(16))); // destination address
    jump(BPF_JMP | BPF_JEQ | BPF_K, host, accept, drop);
    if (ipv6) { // the accumulator still holds the protocol when the IPv4 test jumps here
        jump(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IPV6, prog.size() + 1, drop);
        prog.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS, net(0)));
        prog.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xF0));
        jump(BPF_JMP | BPF_JEQ | BPF_K, 0x60, accept, drop);
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu)); // the whole packet, even a merged one
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
    return prog;
}

} // namespace

PacketSocket::PacketSocket(int fd) : fd_(fd) {}

PacketSocket::~PacketSocket() {
    {
        std::lock_guard hold(receiveLock_);
        if (ring_)
            munmap(ring_, blockSize_ * blockCount_);
    }
    close(fd_);
}

int PacketSocket::Open(std::unique_ptr<PacketSocket>* socket) {
    // Protocol 0: the socket is hooked to no traffic until it is attached. The virtio-net header tells
    // which packets stand for several on the wire; it needs a socket that sees the link header.
    int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int on = 1, version = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    socket->reset(new PacketSocket(fd));
    return 0;
}

int PacketSocket::MakeRing(std::size_t bytes) {
    const std::size_t blocks = std::clamp((bytes + kBlockSize - 1) / kBlockSize, kMinBlocks, kMaxBlocks);
    tpacket_req3 req{};
    req.tp_block_size = kBlockSize;
    req.tp_block_nr = static_cast<unsigned>(blocks);
    req.tp_frame_size = kFrameSize;
    req.tp_frame_nr = static_cast<unsigned>(blocks * (kBlockSize / kFrameSize));
    req.tp_retire_blk_tov = kBlockTimeoutMs;
    if (setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0)
        return errno;
    void* map = mmap(nullptr, blocks * kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (map == MAP_FAILED) {
        int err = errno;
        tpacket_req3 none{};
        setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
        return err;
    }
    ring_ = static_cast<std::uint8_t*>(map);
    blockSize_ = kBlockSize;
    blockCount_ = blocks;
    block_ = 0;
    packetIndex_ = 0;
    packetOffset_ = 0;
    loaded_ = false;
    return 0;
}

void PacketSocket::DropRing() {
    if (!ring_)
        return;
    munmap(ring_, blockSize_ * blockCount_);
    ring_ = nullptr;
    loaded_ = false;
    // A new ring can only be set up once the kernel has let go of the old one.
    tpacket_req3 none{};
    setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &none, sizeof none);
}

int PacketSocket::Attach(std::uint32_t ifindex, bool loopback, std::uint32_t address, bool ipv6) {
    {
        std::lock_guard hold(receiveLock_);
        if (!ring_) {
            if (int err = MakeRing(ringBytes_))
                return err;
        }
    }
    std::vector<sock_filter> prog = AddressFilter(loopback, address, ipv6);
    sock_fprog fprog{static_cast<unsigned short>(prog.size()), prog.data()};
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
        return errno;
    sockaddr_ll ll{};
    ll.sll_family = AF_PACKET;
    ll.sll_protocol = htons(ETH_P_ALL);
    ll.sll_ifindex = static_cast<int>(ifindex);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ll), sizeof ll) != 0)
        return errno;
    return 0;
}

int PacketSocket::Detach() {
    // Binding cannot take a socket's protocol back to none, so a filter that keeps nothing stands in.
    sock_filter none = BPF_STMT(BPF_RET | BPF_K, 0);
    sock_fprog fprog{1, &none};
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
        return errno;
    return 0;
}

void PacketSocket::SetReceiveTimeout(std::uint32_t milliseconds) {
    std::lock_guard hold(receiveLock_);
    timeoutMs_ = milliseconds == 0 ? -1 : static_cast<int>(std::min<std::uint32_t>(milliseconds, 0x7FFFFFFF));
}

int PacketSocket::SetReceiveBuffer(std::size_t bytes) {
    std::lock_guard hold(receiveLock_);
    const std::size_t before = ringBytes_;
    ringBytes_ = bytes;
    if (!ring_)
        return 0;
    DropRing();
    if (int err = MakeRing(bytes)) {
        ringBytes_ = before;
        MakeRing(before);
        return err;
    }
    return 0;
}

void PacketSocket::ReleaseBlock() {
    auto* desc = reinterpret_cast<tpacket_block_desc*>(ring_ + block_ * blockSize_);
    __atomic_store_n(&desc->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    block_ = (block_ + 1) % blockCount_;
    packetIndex_ = 0;
    packetOffset_ = 0;
}

bool PacketSocket::LoadNextPacket() {
    std::uint8_t* block = ring_ + block_ * blockSize_;
    const auto* desc = reinterpret_cast<const tpacket_block_desc*>(block);
    while (packetIndex_ < desc->hdr.bh1.num_pkts) {
        // Offsets, not pointers, until they are known to lie inside the block.
        std::size_t offset =
            packetOffset_ == 0
                ? desc->hdr.bh1.offset_to_first_pkt
                : packetOffset_ +
                      reinterpret_cast<const tpacket3_hdr*>(block + packetOffset_)->tp_next_offset;
        ++packetIndex_;
        const auto* h = reinterpret_cast<const tpacket3_hdr*>(block + offset);
        if (offset == 0 || offset + sizeof *h > blockSize_ || h->tp_net < h->tp_mac ||
            h->tp_mac < sizeof(VnetHeader) || offset + h->tp_mac + std::size_t{h->tp_snaplen} > blockSize_ ||
            static_cast<std::uint32_t>(h->tp_net - h->tp_mac) > h->tp_snaplen) {
            packetIndex_ = desc->hdr.bh1.num_pkts; // a broken chain: the rest of the block is given up
            break;
        }
        packetOffset_ = offset;
        const std::uint8_t* at = block + offset;
        VnetHeader vnet;
        std::memcpy(&vnet, at + h->tp_mac - sizeof vnet, sizeof vnet);
        const std::size_t linkHeader = h->tp_net - h->tp_mac;
        OffloadInfo info;
        info.gsoType = vnet.gsoType;
        info.gsoSize = vnet.gsoSize;
        info.needsChecksum = (vnet.flags & kVnetNeedsChecksum) != 0 && vnet.checksumStart >= linkHeader;
        if (info.needsChecksum) {
            info.checksumStart = static_cast<std::uint16_t>(vnet.checksumStart - linkHeader);
            info.checksumOffset = vnet.checksumOffset;
        }
        segments_.Reset(at + h->tp_net, h->tp_snaplen - linkHeader, info);
        loaded_ = true;
        return true;
    }
    return false;
}

int PacketSocket::Receive(void* buffer, std::size_t capacity, bool peek, std::size_t* size) {
    using Clock = std::chrono::steady_clock;
    std::unique_lock hold(receiveLock_);
    const int timeout = timeoutMs_;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        if (ring_) {
            if (loaded_) {
                *size = segments_.CopyNext(static_cast<std::uint8_t*>(buffer), capacity);
                if (!peek) {
                    segments_.Advance();
                    loaded_ = !segments_.Done();
                }
                return 0;
            }
            if (BlockStatus(ring_ + block_ * blockSize_) & TP_STATUS_USER) {
                if (!LoadNextPacket())
                    ReleaseBlock();
                continue;
            }
        }
        int wait = timeout;
        if (timeout >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return EAGAIN;
            wait = static_cast<int>(left);
        }
        hold.unlock();
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        int err = errno;
        hold.lock();
        if (ready < 0 && err != EINTR)
            return err;
    }
}

std::uint64_t PacketSocket::Drops() {
    tpacket_stats_v3 stats{};
    socklen_t length = sizeof stats;
    std::lock_guard hold(statsLock_);
    // Reading the counters resets them.
    if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0)
        drops_ += stats.tp_drops;
    return drops_;
}

} // namespace platform::net
