// An IP packet as the capture hands it over: its first byte and how many of its bytes were captured.
// Fields past the captured bytes read as 0, so a packet cut short is never read beyond its end.
//
// IPv4 packets come without options (the capture takes only those): the transport header is 20 bytes in.
// An IPv6 packet is parsed first (ParseIpv6): its extension headers are walked to the transport header,
// and the same accessors then answer for it, so the table and the log have one path for both versions.
#pragma once

#include "monitor/address/net_address.h"
#include "platform/kernel/big_endian.h"
#include "platform/kernel/win_types.h"

struct IpPacket {
    static constexpr DWORD kHeaderSize = 20;     // IPv4 without options
    static constexpr DWORD kIpv6HeaderSize = 40; // the fixed IPv6 header

    const BYTE* data;
    DWORD captured;
    // Set by ParseIpv6; the defaults describe an IPv4 packet without options.
    BYTE version = 4;
    BYTE nextHeader = 0;        // IPv6: the protocol after the extension headers
    DWORD transport = 20;       // bytes from the first byte to the transport header
    DWORD ipv6Length = 0;       // IPv6: 40 + payload length (or the jumbo payload length)
    bool laterFragment = false; // IPv6: a fragment that is not the first

    BYTE Byte(DWORD i) const { return i < captured ? data[i] : 0; }
    // Network order; bytes past the captured ones read as 0.
    WORD Word(DWORD i) const {
        const BYTE b[2] = {Byte(i), Byte(i + 1)};
        return platform::LoadBe16(b);
    }
    DWORD Dword(DWORD i) const {
        const BYTE b[4] = {Byte(i), Byte(i + 1), Byte(i + 2), Byte(i + 3)};
        return platform::LoadBe32(b);
    }
    bool IsIpv6() const { return version == 6; }
    BYTE Protocol() const { return IsIpv6() ? nextHeader : Byte(9); }
    // The packet's length on the wire as its header says: the IPv4 total length, or the IPv6 header and
    // payload length.
    DWORD TotalLength() const { return IsIpv6() ? ipv6Length : Word(2); }
    // Addresses and ports in network byte order, as the header holds them.
    DWORD SourceAddress() const { return Raw32(12); }
    DWORD DestinationAddress() const { return Raw32(16); }
    NetAddress Source() const {
        return IsIpv6() ? NetAddress::V6(data + 8) : NetAddress::V4(SourceAddress());
    }
    NetAddress Destination() const {
        return IsIpv6() ? NetAddress::V6(data + 24) : NetAddress::V4(DestinationAddress());
    }
    WORD SourcePortRaw() const { return Raw16(transport); }
    WORD DestinationPortRaw() const { return Raw16(transport + 2); }
    // Ports as numbers: the transport header's first two 16-bit fields (bytes 20..23 for IPv4), whatever
    // the protocol, as the table shows them.
    WORD SourcePort() const { return Word(transport); }
    WORD DestinationPort() const { return Word(transport + 2); }

    // The bytes of [offset, offset + count) that were captured.
    DWORD Available(DWORD offset, DWORD count) const {
        if (offset >= captured)
            return 0;
        return count < captured - offset ? count : captured - offset;
    }

    // Walks an IPv6 packet's extension headers (hop-by-hop, routing, destination options, fragment, AH)
    // to the transport header. False, and the packet is not taken, when the fixed header or any extension
    // header up to the transport header was not captured whole, or the chain is longer than any packet
    // holds. A fragment that is not the first stops the walk at its fragment header: what follows is data,
    // read as the transport header as the IPv4 rules read a later fragment's bytes 20..23.
    bool ParseIpv6() {
        if (captured < kIpv6HeaderSize || (data[0] >> 4) != 6)
            return false;
        version = 6;
        DWORD payloadLength = Word(4);
        BYTE next = data[6];
        DWORD at = kIpv6HeaderSize;
        DWORD jumbo = 0;
        bool jumboSeen = false;
        for (int headers = 0;; ++headers) {
            DWORD length;
            switch (next) {
            case 0:  // hop-by-hop options
            case 43: // routing
            case 60: // destination options
                if (captured - at < 8)
                    return false;
                length = (static_cast<DWORD>(data[at + 1]) + 1) * 8;
                if (next == 0 && at == kIpv6HeaderSize && captured - at >= length)
                    jumboSeen = FindJumbo(at + 2, at + length, &jumbo);
                break;
            case 44: // fragment
                if (captured - at < 8)
                    return false;
                length = 8;
                if ((Word(at + 2) & 0xFFF8) != 0) { // a later fragment: its offset is not 0
                    nextHeader = data[at];
                    transport = at + length;
                    laterFragment = true;
                    return Finish(payloadLength, jumboSeen, jumbo);
                }
                break;
            case 51: // authentication header: its length counts 4-byte words, less 2
                if (captured - at < 8)
                    return false;
                length = (static_cast<DWORD>(data[at + 1]) + 2) * 4;
                break;
            default:
                nextHeader = next;
                transport = at;
                return Finish(payloadLength, jumboSeen, jumbo);
            }
            if (captured - at < length || headers > 64)
                return false;
            next = data[at];
            at += length;
        }
    }

private:
    bool Finish(DWORD payloadLength, bool jumboSeen, DWORD jumbo) {
        // A payload length of 0 with a jumbo payload option: the option holds the length (RFC 2675).
        DWORD payload = payloadLength == 0 && jumboSeen ? jumbo : payloadLength;
        ipv6Length = payload > 0xFFFFFFFFu - kIpv6HeaderSize ? 0xFFFFFFFFu : payload + kIpv6HeaderSize;
        return true;
    }

    // The jumbo payload option (type 0xC2, 4 bytes of data) among the options in [at, end).
    bool FindJumbo(DWORD at, DWORD end, DWORD* length) const {
        while (at < end) {
            BYTE type = data[at];
            if (type == 0) { // Pad1
                ++at;
                continue;
            }
            if (end - at < 2)
                return false;
            DWORD size = data[at + 1];
            if (type == 0xC2 && size == 4 && end - at >= 6) {
                *length = Dword(at + 2);
                return true;
            }
            at += 2 + size;
        }
        return false;
    }

    DWORD Raw32(DWORD i) const {
        BYTE b[4] = {Byte(i), Byte(i + 1), Byte(i + 2), Byte(i + 3)};
        DWORD v;
        __builtin_memcpy(&v, b, 4);
        return v;
    }
    WORD Raw16(DWORD i) const {
        BYTE b[2] = {Byte(i), Byte(i + 1)};
        WORD v;
        __builtin_memcpy(&v, b, 2);
        return v;
    }
};
