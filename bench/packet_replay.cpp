// Reads a capture through the packet driver as a capture loop does (1 MB buffer, every record walked) and
// prints how many records and frame bytes it saw.
//   packet_replay FILE
#include "platform/net/packet32.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: packet_replay FILE\n");
        return 2;
    }
    // The "file:" prefix has the driver replay a capture file through the same calls a live
    // adapter would get.
    std::string name = std::string("file:") + argv[1];
    LPADAPTER adapter = PacketOpenAdapter(name.data());
    if (!adapter) {
        std::fprintf(stderr, "cannot open %s: error %u\n", argv[1], GetLastError());
        return 1;
    }
    PacketSetReadTimeout(adapter, 1000);
    std::vector<unsigned char> buffer(1 << 20);
    LPPACKET packet = PacketAllocatePacket();
    PacketInitPacket(packet, buffer.data(), static_cast<UINT>(buffer.size()));
    unsigned long long records = 0, bytes = 0;
    unsigned ipv4 = 0;
    // A receive that returns false is retried; only the end of the capture leaves the loop.
    while (!PacketIsEndOfCapture(adapter)) {
        if (!PacketReceivePacket(adapter, packet, TRUE))
            continue;
        // One receive can fill the buffer with several records, so the walk goes on until
        // ulBytesReceived.
        for (UINT at = 0; at < packet->ulBytesReceived;) {
            bpf_hdr header;
            std::memcpy(&header, buffer.data() + at, sizeof header);
            ++records;
            // Counts the bytes captured, which can be fewer than the frame had on the wire.
            bytes += header.bh_caplen;
            // Offset 14 follows an Ethernet header; 0x45 means version 4 and five 32-bit words, a
            // 20-byte header without options. The length test keeps the read inside this record.
            if (header.bh_caplen > 14 && buffer[at + header.bh_hdrlen + 14] == 0x45)
                ++ipv4;
            // Records start on aligned offsets, so the padding must be stepped over too.
            at += Packet_WORDALIGN(header.bh_hdrlen + header.bh_caplen);
        }
    }
    std::printf("%llu records, %llu frame bytes, %u IPv4 without options\n", records, bytes, ipv4);
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
    return 0;
}
