// The kernel's IPv4 address and link tables, read and changed over rtnetlink. Plain types only, so that
// both the Winsock and the IP Helper side can use it without the system's socket headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::net {

struct KernelAddress {
    std::uint32_t ifindex = 0;
    std::uint32_t address = 0; // network byte order
    std::uint8_t prefixLength = 0;
    bool secondary = false;
    std::string label;
};

struct KernelLink {
    std::uint32_t ifindex = 0;
    std::string name;
    std::uint16_t hardwareType = 0; // ARPHRD_*
    std::uint32_t flags = 0;        // IFF_*
    std::uint32_t mtu = 0;
    std::vector<std::uint8_t> hardwareAddress;
    bool loopback = false;
    bool up = false;
};

// Each returns 0 or an errno value. Dumps come in the kernel's own order.
int DumpIpv4Addresses(std::vector<KernelAddress>& out);
int DumpLinks(std::vector<KernelLink>& out);
int AddIpv4Address(std::uint32_t ifindex, std::uint32_t address, std::uint8_t prefixLength);
int DeleteIpv4Address(std::uint32_t ifindex, std::uint32_t address, std::uint8_t prefixLength);
// Sets a link up or down (needs CAP_NET_ADMIN).
int SetLinkUp(std::uint32_t ifindex, bool up);
// The links that the default routes (IPv4 and IPv6, main table) leave through, each once.
int DumpDefaultRouteLinks(std::vector<std::uint32_t>& out);

// Hardware types the IP Helper side tells apart.
constexpr std::uint16_t kHardwareEthernet = 1;
constexpr std::uint16_t kHardwarePpp = 512;
constexpr std::uint16_t kHardwareLoopback = 772;

} // namespace platform::net
