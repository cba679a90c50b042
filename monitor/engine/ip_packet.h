// An IPv4 packet as the capture hands it over: its first byte and how many of its bytes were captured.
// Fields past the captured bytes read as 0, so a packet cut short is never read beyond its end.
#pragma once

#include "platform/kernel/win_types.h"

struct IpPacket {
    static constexpr DWORD kHeaderSize = 20; // no options: the capture takes only those

    const BYTE* data;
    DWORD captured;

    BYTE Byte(DWORD i) const { return i < captured ? data[i] : 0; }
    WORD Word(DWORD i) const { return static_cast<WORD>(Byte(i) << 8 | Byte(i + 1)); } // network order
    BYTE Protocol() const { return Byte(9); }
    WORD TotalLength() const { return Word(2); }
    // Addresses and ports in network byte order, as the header holds them.
    DWORD SourceAddress() const { return Raw32(12); }
    DWORD DestinationAddress() const { return Raw32(16); }
    WORD SourcePortRaw() const { return Raw16(20); }
    WORD DestinationPortRaw() const { return Raw16(22); }
    // Ports as numbers: bytes 20 and 21, 22 and 23.
    WORD SourcePort() const { return Word(20); }
    WORD DestinationPort() const { return Word(22); }

    // The bytes of [offset, offset + count) that were captured.
    DWORD Available(DWORD offset, DWORD count) const {
        if (offset >= captured)
            return 0;
        return count < captured - offset ? count : captured - offset;
    }

private:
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
