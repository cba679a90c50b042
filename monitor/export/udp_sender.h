// Datagrams to one collector over UDP, IPv4 or IPv6. The socket never blocks and is not connected: a
// datagram that cannot go at once is dropped and counted, and a collector that is not there costs nothing
// but the datagrams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// HOST:PORT, where HOST is a name, an IPv4 address or an IPv6 address in brackets ([::1]:4739); false with
// a message naming the fault.
bool ParseHostPort(const std::string& text, std::string* host, std::uint16_t* port, std::string* error);

class UdpSender {
public:
    UdpSender() = default;
    ~UdpSender() { Close(); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // Resolves the host (a name waits for the resolver) and opens a socket of its family; false with a
    // message when it cannot.
    bool Open(const std::string& host, std::uint16_t port, std::string* error);
    void Close();
    bool IsOpen() const { return m_socket >= 0; }
    bool IsIpv6() const { return m_ipv6; }
    // The collector's address as text, e.g. 127.0.0.1:9995 or [::1]:4739.
    const std::string& Peer() const { return m_peer; }

    // Whether the datagram went out.
    bool Send(const std::uint8_t* data, std::size_t length);

private:
    int m_socket = -1;
    bool m_ipv6 = false;
    std::string m_peer;
    unsigned char m_address[128] = {}; // a sockaddr_storage
    unsigned m_addressLength = 0;
};
