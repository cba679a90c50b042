// Writes a capture file (pcap, Ethernet) of DNS traffic for the name-rate comparison: queries to port 53
// and, every other packet, the reply from port 53.
//   make_dns_capture FILE [PACKETS]
#include "bench/dns_names.h"
#include "tests/support/capture_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void Put16(std::vector<std::uint8_t>& v, std::size_t at, unsigned x) {
    v[at] = static_cast<std::uint8_t>(x >> 8);
    v[at + 1] = static_cast<std::uint8_t>(x);
}

// Wraps the message in Ethernet, IPv4 and UDP headers; a reply swaps the MAC addresses, IP
// addresses and ports. Header bytes not set here stay zero, among them the UDP checksum, which
// over IPv4 means none was computed.
std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& dns, bool reply, unsigned sequence) {
    std::vector<std::uint8_t> f(14 + 20 + 8, 0);
    const std::uint8_t client[6] = {0x02, 0, 0, 0, 0, 1}, server[6] = {0x02, 0, 0, 0, 0, 2};
    std::memcpy(&f[0], reply ? client : server, 6);
    std::memcpy(&f[6], reply ? server : client, 6);
    Put16(f, 12, 0x0800);
    const std::size_t ip = 14;
    f[ip] = 0x45;
    Put16(f, ip + 2, static_cast<unsigned>(20 + 8 + dns.size()));
    Put16(f, ip + 4, sequence & 0xFFFF);
    f[ip + 8] = 64;
    f[ip + 9] = 17;
    const std::uint8_t a[4] = {198, 18, 0, 2}, b[4] = {198, 18, 0, 1};
    std::memcpy(&f[ip + 12], reply ? b : a, 4);
    std::memcpy(&f[ip + 16], reply ? a : b, 4);
    // Must run after the other header fields are set and while the checksum field is still zero,
    // since the sum covers it.
    unsigned sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<unsigned>(f[ip + i] << 8 | f[ip + i + 1]);
    // Folds the carries back into 16 bits: 0x1A2B3 becomes 0xA2B4.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    Put16(f, ip + 10, ~sum & 0xFFFF);
    const std::size_t udp = ip + 20;
    // Stays within 20000 to 59999, so it fits 16 bits.
    const unsigned clientPort = 20000 + sequence % 40000;
    Put16(f, udp, reply ? 53 : clientPort);
    Put16(f, udp + 2, reply ? clientPort : 53);
    Put16(f, udp + 4, static_cast<unsigned>(8 + dns.size()));
    f.insert(f.end(), dns.begin(), dns.end());
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [PACKETS]\n", argv[0]);
        return 2;
    }
    const long packets = argc > 2 ? std::atol(argv[2]) : 300000;
    // Declared outside the try block so the writer outlives it, while a constructor that throws
    // still ends in a message and exit code 1.
    std::unique_ptr<test_support::CaptureFileWriter> out;
    try {
        out = std::make_unique<test_support::CaptureFileWriter>(argv[1], test_support::CaptureFormat::Pcap);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // The count must remain a power of two that matches the 4095 mask below.
    const auto names = benchdata::Names(4096);
    for (long i = 0; i < packets; ++i) {
        const bool reply = i % 2 == 1;
        // Packets 2n and 2n+1 share id and name, so a reply repeats its query's question; the id
        // wraps after 65536 pairs.
        auto dns = benchdata::Query(static_cast<std::uint16_t>(i / 2), names[(i / 2) & 4095]);
        if (reply)
            dns[2] |= 0x80;
        auto frame = Frame(dns, reply, static_cast<unsigned>(i));
        // Microseconds, 10 apart, thus 100000 packets a second: packet 250000 falls 2.5 s after
        // the first.
        out->Add(frame, (1700000000ull + static_cast<std::uint64_t>(i / 100000)) * 1000000 +
                            static_cast<std::uint64_t>(i % 100000 * 10));
    }
    return out->Flush() ? 0 : 1;
}
