/*
 * Builds rtnetlink requests, sends each on a socket of its own and turns the replies into plain
 * structs. The dump functions go through Dump, which hands matching messages to a callback that
 * filters them and fills the caller's vector. Address changes go through ChangeAddress, and
 * SetLinkUp builds its own request; both then wait for the kernel's acknowledgement. On a
 * RouteSocket the order is Open, Send, Receive: Send stamps the port id that Open learned and a
 * new sequence number, and Receive knows its replies by the two. Errors come back as positive
 * errno values.
 */
#include "platform/net/rtnetlink.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::net {
namespace {

// One recvmsg must take a whole datagram; a longer one is cut by the kernel and makes Receive fail
// with EMSGSIZE.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

// One request and its replies on a fresh NETLINK_ROUTE socket: the kernel checks the rights of the thread
// that opens it, which is what callers expect of a call that needs CAP_NET_ADMIN.
class RouteSocket {
public:
    ~RouteSocket() {
        // Also closes the descriptor when Open failed after socket() had succeeded, so the early
        // returns there need no clean-up.
        if (fd_ >= 0)
            close(fd_);
    }

    int Open() {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ < 0)
            return errno;
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Binding with nl_pid 0 lets the kernel pick a unique port id; getsockname below reads it
        // back.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return errno;
        socklen_t len = sizeof local;
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0)
            return errno;
        portId_ = local.nl_pid;
        return 0;
    }

    int Send(nlmsghdr* request) {
        // Incremented before use, so the first request carries 1. Receive compares this number and
        // the port id with every reply header.
        request->nlmsg_seq = ++seq_;
        request->nlmsg_pid = portId_;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        for (;;) {
            ssize_t sent = sendto(fd_, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                                  sizeof kernel);
            // A datagram goes out whole or not at all, so any count that is not negative means the
            // full request was sent.
            if (sent >= 0)
                return 0;
            if (errno != EINTR)
                return errno;
        }
    }

    // Reads the replies to the last request until the end of a dump or the acknowledgement, handing each
    // data message to onMessage.
    template <typename OnMessage> int Receive(OnMessage&& onMessage) {
        // The messages given to onMessage lie in this buffer and the next recvmsg overwrites them,
        // so a callback must copy what it keeps.
        std::vector<char> buffer(kReceiveBufferSize);
        for (;;) {
            iovec io{buffer.data(), buffer.size()};
            sockaddr_nl from{};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            ssize_t got = recvmsg(fd_, &msg, 0);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            // The tail of a cut datagram is lost, so the call fails rather than pass off a partial
            // table as complete.
            if (msg.msg_flags & MSG_TRUNC)
                return EMSGSIZE;
            if (from.nl_pid != 0)
                continue; // not from the kernel
            auto remaining = static_cast<unsigned int>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_seq != seq_ || h->nlmsg_pid != portId_)
                    continue;
                // A dump may span many datagrams; only this message ends it, which is why the
                // outer loop keeps reading.
                if (h->nlmsg_type == NLMSG_DONE)
                    return 0;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                        return EPROTO;
                    auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(h));
                    // The kernel sends negative errno values: -EEXIST (-17) is returned as 17.
                    return -err->error; // 0 is the acknowledgement
                }
                onMessage(h);
            }
        }
    }

private:
    int fd_ = -1;
    std::uint32_t portId_ = 0;
    std::uint32_t seq_ = 0;
};

// A request: header, fixed part, then attributes, in one aligned buffer.
template <typename Fixed> struct Request {
    nlmsghdr header;
    Fixed fixed;
    // Callers must keep within this room, as Add does not measure it. The largest use,
    // ChangeAddress, adds three attributes of 8 bytes each, 24 in all.
    char attributes[64];

    Request(std::uint16_t type, std::uint16_t flags) {
        // Clears padding and unset fields too, so the kernel sees zeros wherever a caller fills in
        // nothing.
        std::memset(this, 0, sizeof *this);
        header.nlmsg_len = NLMSG_LENGTH(sizeof(Fixed));
        header.nlmsg_type = type;
        header.nlmsg_flags = flags;
    }

    // Appends one attribute at the aligned end and moves the message length past it. With an
    // ifaddrmsg the length starts at 16 + 8 = 24; a 4-byte value takes 4 + 4 = 8 bytes, so it
    // grows to 32, then 40, then 48.
    void Add(std::uint16_t type, const void* data, std::size_t size) {
        auto* attr = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(this) + NLMSG_ALIGN(header.nlmsg_len));
        attr->rta_type = type;
        attr->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        std::memcpy(RTA_DATA(attr), data, size);
        header.nlmsg_len = NLMSG_ALIGN(header.nlmsg_len) + RTA_ALIGN(attr->rta_len);
    }
};

// Reads a whole kernel table. Fixed must be the struct that belongs to the request type. onMessage
// runs before this returns, so it may capture the caller's locals by reference.
template <typename Fixed, typename OnMessage>
int Dump(std::uint16_t type, std::uint8_t family, OnMessage&& onMessage) {
    RouteSocket sock;
    if (int err = sock.Open())
        return err;
    Request<Fixed> request(type, NLM_F_REQUEST | NLM_F_DUMP);
    reinterpret_cast<std::uint8_t*>(&request.fixed)[0] = family; // both fixed parts begin with the family
    if (int err = sock.Send(&request.header))
        return err;
    return sock.Receive(onMessage);
}

// Shared by adding and deleting. The address is in network byte order, so its first byte in memory
// is the first number of the dotted form, which the scope test below relies on.
int ChangeAddress(std::uint16_t type, std::uint16_t flags, std::uint32_t ifindex, std::uint32_t address,
                  std::uint8_t prefixLength) {
    if (prefixLength > 32)
        return EINVAL;
    RouteSocket sock;
    if (int err = sock.Open())
        return err;
    Request<ifaddrmsg> request(type, NLM_F_REQUEST | NLM_F_ACK | flags);
    request.fixed.ifa_family = AF_INET;
    request.fixed.ifa_prefixlen = prefixLength;
    request.fixed.ifa_index = ifindex;
    // 127/8 is host scope, as the usual tools set it.
    bool hostScope = (reinterpret_cast<const std::uint8_t*>(&address)[0] == 127);
    request.fixed.ifa_scope = hostScope ? RT_SCOPE_HOST : RT_SCOPE_UNIVERSE;
    // Both attributes carry the same value, since this is an ordinary address with no
    // point-to-point peer.
    request.Add(IFA_LOCAL, &address, sizeof address);
    request.Add(IFA_ADDRESS, &address, sizeof address);
    // Prefixes of 31 and 32 leave no room for a broadcast address, and a deletion needs none.
    if (type == RTM_NEWADDR && prefixLength < 31) {
        std::uint32_t hostMask = prefixLength == 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> prefixLength);
        std::uint32_t broadcast = address | htonl(hostMask);
        request.Add(IFA_BROADCAST, &broadcast, sizeof broadcast);
    }
    if (int err = sock.Send(&request.header))
        return err;
    // No data messages are wanted here; NLM_F_ACK makes the kernel answer even on success, and
    // that answer ends the loop.
    return sock.Receive([](nlmsghdr*) {});
}

} // namespace

// Replaces the contents of out. After an error it may hold the entries read before the failure.
int DumpIpv4Addresses(std::vector<KernelAddress>& out) {
    out.clear();
    return Dump<ifaddrmsg>(RTM_GETADDR, AF_INET, [&](nlmsghdr* h) {
        // The length is checked before the fixed part is read, so a short message is skipped.
        if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return;
        auto* ifa = static_cast<ifaddrmsg*>(NLMSG_DATA(h));
        if (ifa->ifa_family != AF_INET)
            return;
        KernelAddress entry;
        entry.ifindex = ifa->ifa_index;
        entry.prefixLength = ifa->ifa_prefixlen;
        entry.secondary = (ifa->ifa_flags & IFA_F_SECONDARY) != 0;
        bool haveLocal = false, haveAddress = false;
        std::uint32_t local = 0, address = 0;
        unsigned int len = IFA_PAYLOAD(h);
        // RTA_NEXT lowers len as it steps, and RTA_OK stops at the first attribute that does not
        // fit in what remains.
        for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&local, RTA_DATA(a), 4);
                haveLocal = true;
            } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 4) {
                std::memcpy(&address, RTA_DATA(a), 4);
                haveAddress = true;
            } else if (a->rta_type == IFA_LABEL) {
                // The name ends at its NUL or at the end of the payload, whichever comes first.
                entry.label.assign(static_cast<const char*>(RTA_DATA(a)),
                                   strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
            }
        }
        if (!haveLocal && !haveAddress)
            return;
        // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is ours.
        entry.address = haveLocal ? local : address;
        out.push_back(std::move(entry));
    });
}

// Works as DumpIpv4Addresses does, with one entry for each link message. An attribute the kernel
// leaves out keeps the default of its field, such as an mtu of 0.
int DumpLinks(std::vector<KernelLink>& out) {
    out.clear();
    return Dump<ifinfomsg>(RTM_GETLINK, AF_UNSPEC, [&](nlmsghdr* h) {
        if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
            return;
        auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        KernelLink link;
        link.ifindex = static_cast<std::uint32_t>(ifi->ifi_index);
        link.hardwareType = ifi->ifi_type;
        link.flags = ifi->ifi_flags;
        link.loopback = (ifi->ifi_flags & IFF_LOOPBACK) != 0;
        link.up = (ifi->ifi_flags & IFF_UP) != 0;
        unsigned int len = IFLA_PAYLOAD(h);
        for (auto* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
            const auto* data = static_cast<const char*>(RTA_DATA(a));
            if (a->rta_type == IFLA_IFNAME)
                link.name.assign(data, strnlen(data, RTA_PAYLOAD(a)));
            else if (a->rta_type == IFLA_ADDRESS)
                link.hardwareAddress.assign(data, data + RTA_PAYLOAD(a));
            else if (a->rta_type == IFLA_MTU && RTA_PAYLOAD(a) >= 4)
                std::memcpy(&link.mtu, data, 4);
        }
        out.push_back(std::move(link));
    });
}

int SetLinkUp(std::uint32_t ifindex, bool up) {
    RouteSocket sock;
    if (int err = sock.Open())
        return err;
    Request<ifinfomsg> request(RTM_NEWLINK, NLM_F_REQUEST | NLM_F_ACK);
    request.fixed.ifi_family = AF_UNSPEC;
    request.fixed.ifi_index = static_cast<int>(ifindex);
    // The mask of flags to change: only IFF_UP is touched, and the link's other flags stay as they
    // are.
    request.fixed.ifi_change = IFF_UP;
    request.fixed.ifi_flags = up ? IFF_UP : 0;
    if (int err = sock.Send(&request.header))
        return err;
    return sock.Receive([](nlmsghdr*) {});
}

int DumpDefaultRouteLinks(std::vector<std::uint32_t>& out) {
    out.clear();
    // Drops index 0, which names no link, and repeats, so a link used by both families is listed
    // once, where it was first met.
    auto add = [&](std::uint32_t ifindex) {
        if (ifindex != 0 && std::find(out.begin(), out.end(), ifindex) == out.end())
            out.push_back(ifindex);
    };
    for (std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        int err = Dump<rtmsg>(RTM_GETROUTE, family, [&](nlmsghdr* h) {
            if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
                return;
            auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
            // A destination length of 0 marks a default route. The type test leaves out those that
            // reject or drop traffic instead of sending it through a link.
            if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST)
                return;
            // The header's table field has only 8 bits; RTA_TABLE, when present, carries the full
            // number and replaces it.
            std::uint32_t table = rt->rtm_table;
            // Held back until all attributes are read, since the table that decides whether they
            // count may come after them.
            std::vector<std::uint32_t> links;
            unsigned int len = RTM_PAYLOAD(h);
            for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= 4) {
                    std::memcpy(&table, RTA_DATA(a), 4);
                } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= 4) {
                    std::uint32_t oif = 0;
                    std::memcpy(&oif, RTA_DATA(a), 4);
                    links.push_back(oif);
                } else if (a->rta_type == RTA_MULTIPATH) {
                    // Signed on purpose: the last aligned step may exceed what is left, and a
                    // negative rest then ends the loop where an unsigned one would wrap to a huge
                    // number.
                    auto remaining = static_cast<int>(RTA_PAYLOAD(a));
                    for (auto* nh = static_cast<rtnexthop*>(RTA_DATA(a));
                         remaining >= static_cast<int>(sizeof(rtnexthop)) && RTNH_OK(nh, remaining);
                         remaining -= static_cast<int>(RTNH_ALIGN(nh->rtnh_len)), nh = RTNH_NEXT(nh))
                        links.push_back(static_cast<std::uint32_t>(nh->rtnh_ifindex));
                }
            }
            if (table != RT_TABLE_MAIN)
                return;
            for (auto l : links)
                add(l);
        });
        // The IPv4 links found in the first pass stay in out, and the call still succeeds.
        if (err == EAFNOSUPPORT && family == AF_INET6)
            continue; // a kernel without IPv6
        if (err)
            return err;
    }
    return 0;
}

int AddIpv4Address(std::uint32_t ifindex, std::uint32_t address, std::uint8_t prefixLength) {
    // With these flags the kernel creates the address or, if the link already has it, fails with
    // EEXIST.
    return ChangeAddress(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, ifindex, address, prefixLength);
}

int DeleteIpv4Address(std::uint32_t ifindex, std::uint32_t address, std::uint8_t prefixLength) {
    return ChangeAddress(RTM_DELADDR, 0, ifindex, address, prefixLength);
}

} // namespace platform::net
