/*
 * Parses the collector's text and sends datagrams to the address it resolves to. Open looks the
 * host up once and keeps the first address found for each later Send, so a name that moves to
 * another address is not followed until the next Open. Send reports a datagram the kernel does not
 * take at once as false and does not keep it for later.
 */
#include "monitor/export/udp_sender.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// On failure *error is set and *host may already be overwritten; *port is written on success
// alone. A caller that must keep its old host passes a temporary.
bool ParseHostPort(const std::string& text, std::string* host, std::uint16_t* port, std::string* error) {
    std::string portText;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        // The colon must follow the bracket directly, so [::1] and [::1]4739 are both refused.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            *error = "an IPv6 collector is written [ADDRESS]:PORT, e.g. [::1]:4739";
            return false;
        }
        *host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else {
        std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            *error = "the collector is written HOST:PORT, e.g. 127.0.0.1:4739";
            return false;
        }
        *host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        // The split is at the last colon, so ::1:4739 would give the host ::1. A colon left in the
        // host means an address without brackets, where the port cannot be told from the last
        // group.
        if (host->find(':') != std::string::npos) {
            *error = "an IPv6 collector is written [ADDRESS]:PORT, e.g. [::1]:4739";
            return false;
        }
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // The number must take up the whole text: 4739x stops early, and a value too large for
    // unsigned sets ec. A sign or a leading space is refused too, as from_chars accepts neither
    // here.
    if (host->empty() || portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
        value == 0 || value > 65535) {
        *error = host->empty() ? "the collector's host is missing (HOST:PORT)"
                               : "the collector's port must be a number from 1 to 65535";
        return false;
    }
    *port = static_cast<std::uint16_t>(value);
    return true;
}

bool UdpSender::Open(const std::string& host, std::uint16_t port, std::string* error) {
    // A failed Open therefore leaves the sender closed, even if it was open before; Peer and
    // IsIpv6 keep their earlier values.
    Close();
    addrinfo hints{};
    // The family is left open, so the lookup may give IPv4 or IPv6 and the socket follows it.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) { // AI_ADDRCONFIG hides loopback-only hosts: ask again
        hints.ai_flags = AI_NUMERICSERV;
        rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    }
    if (rc != 0 || !found) {
        *error = "cannot find the collector " + host + ": " + ::gai_strerror(rc);
        return false;
    }
    int fd = ::socket(found->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // The length check guards the copy into m_address below.
    if (fd < 0 || found->ai_addrlen > sizeof m_address) {
        *error = std::string("cannot open a UDP socket: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(found);
        return false;
    }
    // Room for a burst of messages on a link slower than the pace (the kernel caps it at wmem_max).
    int buffer = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    m_socket = fd;
    m_ipv6 = found->ai_family == AF_INET6;
    // Copied because the lookup's list is freed before the first Send.
    std::memcpy(m_address, found->ai_addr, found->ai_addrlen);
    m_addressLength = found->ai_addrlen;
    // getnameinfo keeps a link-local address's scope (fe80::1%eth0), which inet_ntop would drop.
    char text[NI_MAXHOST] = "";
    if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        std::snprintf(text, sizeof text, "%s", host.c_str());
    m_peer = m_ipv6 ? "[" + std::string(text) + "]:" + service : std::string(text) + ":" + service;
    ::freeaddrinfo(found);
    return true;
}

void UdpSender::Close() {
    if (m_socket >= 0)
        ::close(m_socket);
    // Makes a second Close, such as the destructor's, do nothing.
    m_socket = -1;
}

bool UdpSender::Send(const std::uint8_t* data, std::size_t length) {
    if (m_socket < 0)
        return false;
    for (;;) {
        ssize_t sent = ::sendto(m_socket, data, length, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(m_address), m_addressLength);
        if (sent >= 0)
            return static_cast<std::size_t>(sent) == length;
        // A signal that interrupts the call is no reason to lose the datagram, so that case alone
        // is tried again.
        if (errno != EINTR)
            return false; // full buffer, no route, an ICMP error from an earlier datagram: this one is lost
    }
}
