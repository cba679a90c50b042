// Writes a capture file (pcap, Ethernet) of IPv4 traffic spread over a number of flows, for the monitor's
// comparison with tshark and tcpdump. Flows are visited in a scattered order, UDP and TCP mixed, with
// packet sizes from 60 to 1400 bytes cut to a 128-byte snapshot as capture tools commonly keep them (the
// snapshot counts the whole frame, so no record is longer than the file's header says).
//   make_flow_capture FILE PACKETS FLOWS
#include "tests/support/capture_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FILE PACKETS FLOWS\n", argv[0]);
        return 2;
    }
    const long packets = std::atol(argv[2]);
    const long flows = std::atol(argv[3]);
    if (packets <= 0 || flows <= 0 || flows > 16000000) {
        std::fprintf(stderr, "PACKETS and FLOWS must be positive (FLOWS at most 16000000)\n");
        return 2;
    }
    const unsigned sizes[] = {60, 120, 576, 1400, 80, 1000};
    const std::size_t kSnap = 128;
    try {
        test_support::CaptureFileWriter out(argv[1], test_support::CaptureFileWriter::Format::Pcap,
                                            test_support::CaptureFileWriter::kEthernet, kSnap);
        const unsigned long long step = flows % 7919 ? 7919 : 7907;
        std::vector<std::uint8_t> frame(kSnap, 0);
        frame[12] = 0x08;
        for (long i = 0; i < packets; ++i) {
            // A multiplier prime to the flow count visits every flow once per round, in a scattered order.
            long flow = static_cast<long>((static_cast<unsigned long long>(i) * step) % flows);
            unsigned length = sizes[i % 6];
            std::uint8_t* ip = &frame[14];
            std::memset(ip, 0, kSnap - 14);
            ip[0] = 0x45;
            ip[2] = static_cast<std::uint8_t>(length >> 8);
            ip[3] = static_cast<std::uint8_t>(length);
            ip[8] = 64;
            ip[9] = flow % 3 == 0 ? 6 : 17;
            ip[12] = 10; // 10.x.y.z: the flow number spread over the source address and port
            ip[13] = static_cast<std::uint8_t>(flow >> 16);
            ip[14] = static_cast<std::uint8_t>(flow >> 8);
            ip[15] = static_cast<std::uint8_t>(flow);
            ip[16] = 192;
            ip[17] = 168;
            ip[18] = static_cast<std::uint8_t>(flow % 7);
            ip[19] = 1;
            unsigned sport = 1024 + static_cast<unsigned>(flow % 50000);
            ip[20] = static_cast<std::uint8_t>(sport >> 8);
            ip[21] = static_cast<std::uint8_t>(sport);
            ip[22] = 0x01;
            ip[23] = 0xBB; // 443
            std::size_t captured = 14 + length < kSnap ? 14 + length : kSnap;
            out.Add(frame.data(), static_cast<std::uint32_t>(captured), 1700000000000000ull + i, 14 + length);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
