// Network namespaces for tests: a "local" namespace where the code under test runs and a "peer" one,
// joined by a veth pair with the test's own addresses. Plain types only, so that tests that include the
// Winsock header can use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Why namespace tests cannot run here, or empty when they can.
std::string NamespaceUnavailableReason();

class VethPair {
public:
    static constexpr const char* kLocalAddress = "198.18.0.1";
    static constexpr const char* kPeerAddress = "198.18.0.2";
    // Given by AddIpv6, beside the IPv4 ones.
    static constexpr const char* kLocalAddress6 = "fd00:198:18::1";
    static constexpr const char* kPeerAddress6 = "fd00:198:18::2";

    explicit VethPair(int mtu = 1500);
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;

    // Empty when the pair is ready.
    const std::string& error() const { return error_; }

    // The calling thread (and threads it starts from then on) moves into the local namespace and back.
    void EnterLocal();
    void LeaveLocal();

    // Runs "ip <args>" in the local or the peer namespace; true on success.
    bool IpLocal(const std::string& args);
    bool IpPeer(const std::string& args);

    // Both ends take their IPv6 address at once (no duplicate address detection); true on success.
    bool AddIpv6();

    // A UDP socket made in the peer namespace, bound to the peer address and port (0 for any); with ipv6,
    // to the peer's IPv6 address.
    int OpenPeerUdp(std::uint16_t port = 0, bool ipv6 = false);
    const std::string& localName() const { return local_; }
    const std::string& peerName() const { return peer_; }
    int localIndex() const { return localIndex_; }

private:
    std::string local_, peer_, error_;
    int originalNs_ = -1;
    bool entered_ = false;
    int localIndex_ = 0;
};

// Sends payload over a UDP socket (see OpenPeerUdp) to address:port, an IPv4 or IPv6 address of the
// socket's family; true when it went out.
bool SendUdp(int fd, const char* address, std::uint16_t port, const std::vector<std::uint8_t>& payload);
// Sends from a fresh UDP socket of the calling thread's namespace.
bool SendUdpFromHere(const char* address, std::uint16_t port, const std::vector<std::uint8_t>& payload);
// A UDP socket of the calling thread's namespace bound to any address (of IPv6 alone with ipv6) and the
// port, so that packets to that port are taken (no ICMP error goes back); -1 on failure.
int OpenUdpHere(std::uint16_t port, bool ipv6 = false);
void CloseFd(int fd);

// A DNS message with one question whose name is the given labels.
std::vector<std::uint8_t> DnsQuestion(std::uint16_t id, const std::vector<std::string>& labels,
                                      bool reply = false);

// Removes a capability from the calling thread's effective set; false when that fails.
bool DropCapability(int capability);
constexpr int kCapNetAdmin = 12;
constexpr int kCapNetRaw = 13;

} // namespace test_support
