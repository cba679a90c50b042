/*
 * Builds pairs of network namespaces by running the ip command, and opens UDP sockets on either
 * side of them. A VethPair creates both namespaces and the link in its constructor and deletes
 * them in its destructor; between the two, EnterLocal and LeaveLocal move the calling thread. Work
 * needed inside a namespace without moving the caller is done on a short-lived thread, because
 * setns affects only the thread that calls it. The remaining functions send datagrams, build DNS
 * messages and drop capabilities.
 */
#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace test_support {
namespace {

// Tells apart the pairs made by one process, which share its id in their names.
std::atomic<int> g_pairs{0};

bool Run(const std::string& command) {
    // system runs the command through a shell, so it may hold a pipeline, whose status is that of
    // its last command.
    int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int OpenNamespace(const std::string& name) {
    // ip netns keeps each named namespace as a file in this folder, which setns accepts once
    // opened.
    return open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
}

} // namespace

std::string NamespaceUnavailableReason() {
    if (geteuid() != 0)
        return "network namespace tests need root";
    if (!Run("ip netns list"))
        return "ip netns is not available";
    return {};
}

VethPair::VethPair(int mtu) {
    // In process 4242 the first pair is named rlt4242-0a and rlt4242-0b, the second rlt4242-1a and
    // rlt4242-1b.
    const std::string stem = "rlt" + std::to_string(getpid()) + "-" + std::to_string(g_pairs++);
    local_ = stem + "a";
    peer_ = stem + "b";
    const std::string m = std::to_string(mtu);
    // The names carry this process's id: namespaces that have them already were left by an ended process
    // with the same id (killed before it removed them; ids are reused), and go first.
    Run("ip netns del " + local_);
    Run("ip netns del " + peer_);
    // The order matters: the namespaces must exist before the link is made across them, and the
    // devices before they get addresses. The first failure stops the chain; the destructor still
    // removes what was made, since the constructor returns normally.
    bool ok = Run("ip netns add " + local_) && Run("ip netns add " + peer_) &&
              Run("ip link add veth0 netns " + local_ + " mtu " + m + " type veth peer name veth1 netns " +
                  peer_ + " mtu " + m) &&
              IpLocal("addr add " + std::string(kLocalAddress) + "/24 dev veth0") &&
              IpPeer("addr add " + std::string(kPeerAddress) + "/24 dev veth1") &&
              IpLocal("link set lo up") && IpPeer("link set lo up") && IpLocal("link set veth0 up") &&
              IpPeer("link set veth1 up");
    if (!ok) {
        error_ = "could not set up namespaces " + local_ + " and " + peer_;
        return;
    }
    // Wait for the link to come up on both ends so that the first packets are not lost.
    for (int i = 0; i < 200 && !Run("ip -n " + local_ + " link show veth0 | grep -q 'state UP'"); ++i)
        usleep(10000);
    // Interface indexes belong to a namespace, so the lookup must happen inside the local one. The
    // helper thread enters it and ends there, leaving the caller where it was.
    std::thread([&] {
        int ns = OpenNamespace(local_);
        if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
            localIndex_ = static_cast<int>(if_nametoindex("veth0"));
        if (ns >= 0)
            close(ns);
    }).join();
}

VethPair::~VethPair() {
    // The thread goes back first, so that it does not stay in a namespace whose name is about to
    // be removed.
    if (entered_)
        LeaveLocal();
    if (originalNs_ >= 0)
        close(originalNs_);
    Run("ip netns del " + local_);
    Run("ip netns del " + peer_);
}

void VethPair::EnterLocal() {
    // thread-self names the calling thread's namespace, where /proc/self would give the main
    // thread's. It is opened only once, so that a second EnterLocal does not record the local
    // namespace as the original.
    if (originalNs_ < 0)
        originalNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int ns = OpenNamespace(local_);
    if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
        entered_ = true;
    if (ns >= 0)
        close(ns);
}

void VethPair::LeaveLocal() {
    // When the move back fails, entered_ stays true and a later call, such as the destructor's,
    // tries again.
    if (entered_ && originalNs_ >= 0 && setns(originalNs_, CLONE_NEWNET) == 0)
        entered_ = false;
}

bool VethPair::IpLocal(const std::string& args) {
    return Run("ip -n " + local_ + " " + args);
}
bool VethPair::IpPeer(const std::string& args) {
    return Run("ip -n " + peer_ + " " + args);
}

bool VethPair::AddIpv6() {
    return IpLocal("addr add " + std::string(kLocalAddress6) + "/64 dev veth0 nodad") &&
           IpPeer("addr add " + std::string(kPeerAddress6) + "/64 dev veth1 nodad");
}

namespace {

// An address of either family with its port; false when the text is neither.
bool ParseAddress(const char* text, std::uint16_t port, sockaddr_storage* out, socklen_t* length) {
    *out = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    // IPv4 is tried first; text such as "fd00:198:18::2" fails here and is taken by the IPv6
    // branch. The length set along with the family is what bind and sendto need.
    if (inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        *length = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        *length = sizeof *v6;
        return true;
    }
    return false;
}

int OpenBoundUdp(const char* address, std::uint16_t port, bool ipv6) {
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Keeps the IPv6 socket from taking IPv4 traffic too, so an IPv4 socket can be bound to the
    // same port beside it.
    if (ipv6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_storage local;
    socklen_t length = 0;
    if (!ParseAddress(address ? address : (ipv6 ? "::" : "0.0.0.0"), port, &local, &length) ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int VethPair::OpenPeerUdp(std::uint16_t port, bool ipv6) {
    int fd = -1;
    // A socket stays in the namespace it was made in, so the descriptor still reaches the peer
    // side after this thread ends. The join makes it sound to write fd by reference.
    std::thread([&] {
        int ns = OpenNamespace(peer_);
        if (ns < 0)
            return;
        if (setns(ns, CLONE_NEWNET) == 0)
            fd = OpenBoundUdp(ipv6 ? kPeerAddress6 : kPeerAddress, port, ipv6);
        close(ns);
    }).join();
    return fd;
}

bool SendUdp(int fd, const char* address, std::uint16_t port, const std::vector<std::uint8_t>& payload) {
    sockaddr_storage to;
    socklen_t length = 0;
    if (!ParseAddress(address, port, &to, &length))
        return false;
    return sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), length) ==
           static_cast<ssize_t>(payload.size());
}

bool SendUdpFromHere(const char* address, std::uint16_t port, const std::vector<std::uint8_t>& payload) {
    // Only IPv6 text contains a colon, so it decides the family, which must match the address
    // parsed in SendUdp.
    int fd = socket(std::strchr(address, ':') ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool sent = SendUdp(fd, address, port, payload);
    close(fd);
    return sent;
}

int OpenUdpHere(std::uint16_t port, bool ipv6) {
    return OpenBoundUdp(nullptr, port, ipv6);
}

void CloseFd(int fd) {
    if (fd >= 0)
        close(fd);
}

std::vector<std::uint8_t> DnsQuestion(std::uint16_t id, const std::vector<std::string>& labels, bool reply) {
    // The 12-byte DNS header, high byte first: id 0x1234 goes out as 0x12, 0x34. Two flag bytes
    // follow, where the top bit of the first marks a reply, then a question count of 1 and three
    // counts of 0. A reply therefore carries no answer records.
    std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(id >> 8),
                                   static_cast<std::uint8_t>(id),
                                   static_cast<std::uint8_t>(reply ? 0x81 : 0x01),
                                   static_cast<std::uint8_t>(reply ? 0x80 : 0x00),
                                   0,
                                   1,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
    // Each label is preceded by its length: "www" becomes 3, 'w', 'w', 'w'. Labels must not be
    // empty, as a length of 0 ends the name, and DNS allows at most 63 bytes in each.
    for (const auto& label : labels) {
        m.push_back(static_cast<std::uint8_t>(label.size()));
        m.insert(m.end(), label.begin(), label.end());
    }
    m.insert(m.end(), {0, 0, 1, 0, 1}); // end of name, type A, class IN
    return m;
}

bool DropCapability(int capability) {
    // A pid of 0 means the calling thread. Version 3 splits the sets over two 32-bit words, hence
    // the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capability 12 is bit 12 of word 0; 39 would be bit 7 of word 1. The sets were read first so
    // that the others are written back unchanged, and the permitted set keeps the capability.
    data[capability / 32].effective &= ~(1u << (capability % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace test_support
