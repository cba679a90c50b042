// The packet-capture driver library (packet.dll): adapters opened by name, receives that fill a caller's
// buffer with capture records. Live adapters are the machine's network interfaces; "file:PATH" replays a pcap
// or pcapng capture as fast as it can be read. The functions are exported by the module "packet" of the
// module table (LoadLibraryA("packet.dll") + GetProcAddress) once RegisterPacketDriverModule has run, and may
// also be called directly.
//
// Threads: an adapter and the packets bound to it are used by one thread at a time (the capture thread
// receives; the thread that opened the adapter closes it once that thread has ended). PacketIsEndOfCapture
// may be asked from any thread while another receives; the adapter list and opens may come from any thread.
#pragma once

#include "platform/kernel/kernel.h"

#include <cstddef>
#include <cstdint>

using BOOLEAN = std::uint8_t;
using PCHAR = char*;
using ULONGLONG = std::uint64_t;

// Hardware filter bits (PacketSetHwFilter).
constexpr ULONG NDIS_PACKET_TYPE_DIRECTED = 0x0001;
constexpr ULONG NDIS_PACKET_TYPE_MULTICAST = 0x0002;
constexpr ULONG NDIS_PACKET_TYPE_ALL_MULTICAST = 0x0004;
constexpr ULONG NDIS_PACKET_TYPE_BROADCAST = 0x0008;
constexpr ULONG NDIS_PACKET_TYPE_PROMISCUOUS = 0x0020;

// Link types (NetType::LinkType), as NDIS media. Frames of every other link layer the driver accepts are
// handed over behind a 14-byte Ethernet header and reported as NdisMedium802_3.
constexpr UINT NdisMedium802_3 = 0;
constexpr UINT NdisMedium802_5 = 1; // token ring: 22 bytes of link header (MAC and LLC/SNAP)

struct ADAPTER {
    HANDLE hFile;          // INVALID_HANDLE_VALUE never appears on an adapter handed out
    CHAR SymbolicLink[64]; // the name the adapter was opened with, cut to fit
    int NumWrites;
    HANDLE ReadEvent;
    UINT ReadTimeOut;
    void* impl; // the driver's own state
};
using LPADAPTER = ADAPTER*;

struct PACKET {
    HANDLE hEvent;
    PVOID Buffer;          // bound by PacketInitPacket
    UINT Length;           // its size in bytes
    DWORD ulBytesReceived; // after a receive: bytes of records from Buffer on
    BOOLEAN bIoComplete;
};
using LPPACKET = PACKET*;

struct NetType {
    UINT LinkType;       // NdisMedium802_3 or NdisMedium802_5
    ULONGLONG LinkSpeed; // bits per second, 0 when unknown
};

// Time stamp of a capture record: seconds and microseconds, 32 bits each.
struct bpf_timeval {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// Header of each capture record in a receive buffer. The frame starts bh_hdrlen bytes into the record; the
// next record starts at Packet_WORDALIGN(bh_hdrlen + bh_caplen).
struct bpf_hdr {
    bpf_timeval bh_tstamp;
    UINT bh_caplen;  // frame bytes present
    UINT bh_datalen; // frame bytes on the wire
    USHORT bh_hdrlen;
};
static_assert(sizeof(bpf_hdr) == 20);
static_assert(offsetof(bpf_hdr, bh_caplen) == 8);
static_assert(offsetof(bpf_hdr, bh_hdrlen) == 16);

constexpr UINT Packet_ALIGNMENT = 4;
constexpr UINT Packet_WORDALIGN(UINT x) {
    return (x + (Packet_ALIGNMENT - 1)) & ~(Packet_ALIGNMENT - 1);
}

// Last-error codes of a failed open, beside the kernel's.
constexpr DWORD ERROR_BAD_FORMAT = 11;  // "file:" names something that is not a pcap or pcapng capture
constexpr DWORD ERROR_BAD_UNIT = 20;    // no such network interface
constexpr DWORD ERROR_NOT_READY = 21;   // the interface is down
constexpr DWORD ERROR_GEN_FAILURE = 31; // the capture library failed in another way
constexpr DWORD ERROR_HANDLE_EOF = 38;  // a replayed capture has been read to its end

// Every last-error code a failed PacketOpenAdapter leaves.
constexpr DWORD kPacketOpenErrors[] = {ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                       ERROR_ACCESS_DENIED,     ERROR_BAD_FORMAT,     ERROR_NOT_SUPPORTED,
                                       ERROR_BAD_UNIT,          ERROR_NOT_READY,      ERROR_GEN_FAILURE};

// Opens an adapter: an interface name ("eth0", also "\Device\NPF_eth0") or "file:PATH". Null on failure, with
// the last error: ERROR_BAD_UNIT (no such interface), ERROR_ACCESS_DENIED (no right to capture, or to read
// the file), ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, ERROR_BAD_FORMAT (not a capture file),
// ERROR_NOT_SUPPORTED (a link layer the driver cannot frame), ERROR_NOT_READY, ERROR_INVALID_PARAMETER,
// ERROR_GEN_FAILURE (the capture library refused it otherwise: a source that is no network interface).
LPADAPTER PacketOpenAdapter(PCHAR name);
void PacketCloseAdapter(LPADAPTER adapter);
// Promiscuous reception follows NDIS_PACKET_TYPE_PROMISCUOUS; the other bits are accepted.
BOOLEAN PacketSetHwFilter(LPADAPTER adapter, ULONG filter);
// The kernel buffer of a live adapter, in bytes.
BOOLEAN PacketSetBuff(LPADAPTER adapter, int bytes);
// A receive returns after at most this many milliseconds, empty when nothing arrived.
BOOLEAN PacketSetReadTimeout(LPADAPTER adapter, int milliseconds);
BOOLEAN PacketGetNetType(LPADAPTER adapter, NetType* type);

LPPACKET PacketAllocatePacket();
void PacketFreePacket(LPPACKET packet);
void PacketInitPacket(LPPACKET packet, PVOID buffer, UINT length);
// Fills the packet's buffer with as many whole records as fit (a single record larger than the whole buffer
// is cut to fit) and sets ulBytesReceived. TRUE with 0 bytes when the read time-out passed without traffic,
// and once a replayed capture is at its end. FALSE with the last error on failure.
BOOLEAN PacketReceivePacket(LPADAPTER adapter, LPPACKET packet, BOOLEAN sync);

// The adapters: names separated by '\0' and ended by an empty one, then their descriptions the same way.
// FALSE with ERROR_INSUFFICIENT_BUFFER and *size set to the size needed when the buffer is too small.
// Only network interfaces (and "any") whose link layer the driver frames are listed; one that is down is
// described as "down". Where the caller may not capture, the link layer cannot be asked: all are listed.
BOOLEAN PacketGetAdapterNames(PCHAR buffer, ULONG* size);

// Keeps only the packets that an expression in libpcap's filter language matches ("host 10.0.0.2 and tcp
// port 443", "not port 53", "ip6"), compiled for the adapter's own link layer: in the kernel on a live
// adapter (kept when its other settings change), on each record read from a replay. Null or "" keeps
// every packet. FALSE with ERROR_INVALID_PARAMETER when the expression does not compile, with libpcap's
// message in `error` cut to fit `size` bytes with its final nul; the filter in force then stays. Set before
// the first receive, or by the thread that receives.
BOOLEAN PacketSetFilter(LPADAPTER adapter, LPCSTR expression, PCHAR error, ULONG size);
// Whether PacketSetFilter would take the expression on this adapter (null: an Ethernet one), without
// touching it: any thread, also while another receives. FALSE as PacketSetFilter fails.
BOOLEAN PacketCheckFilter(LPADAPTER adapter, LPCSTR expression, PCHAR error, ULONG size);

// A replay paced by its capture times: each record is handed over as long after the first as it was
// captured after it, and a receive waits for the next within the read time-out, as on a live adapter
// (TRUE). Off (the default), a replay goes as fast as the file can be read. Nothing changes on a live
// adapter. Set before the first receive.
BOOLEAN PacketSetReplayRealtime(LPADAPTER adapter, BOOLEAN on);

// Whether a replayed capture has been read to its end: TRUE once a receive found nothing more after the last
// record was handed over (so everything received before has been processed by a caller that receives in a
// loop). FALSE for live adapters.
BOOLEAN PacketIsEndOfCapture(LPADAPTER adapter);

// Whether a replayed capture broke off at a damaged record (a record cut short, a length no record can have,
// an interface of another link type) instead of ending cleanly: TRUE with what was wrong and after how many
// packets, as text cut to fit `size` bytes with its final nul; the records before it were handed over as
// usual, and the replay ends there. FALSE for a capture read whole so far, and for live adapters.
BOOLEAN PacketGetReplayFault(LPADAPTER adapter, PCHAR text, ULONG size);

// A capture's counts since its adapter opened (PacketGetStats).
struct bpf_stat {
    UINT bs_recv;   // packets the kernel's capture took: handed over, waiting, or dropped
    UINT bs_drop;   // of those, packets the kernel dropped because the capture's buffer was full
    UINT ps_ifdrop; // packets the interface itself dropped (promiscuous live captures only; else 0)
    UINT bs_capt;   // records handed over by receives
};
static_assert(sizeof(bpf_stat) == 16);

// The counts of a capture, asked by the thread that receives (or by any one while none receives; see the
// threads above). A live adapter's bs_recv and
// bs_drop are the kernel's counts of its packet socket: a packet is dropped when the socket's ring (its
// buffer, PacketSetBuff) is full because the receiver does not keep up; they are known for every interface
// and for "any". A replay reads every record of its file and drops none: bs_recv is the records read so far.
// FALSE with ERROR_INVALID_PARAMETER without an adapter or `stats`, or with ERROR_GEN_FAILURE when the kernel
// cannot be asked.
BOOLEAN PacketGetStats(LPADAPTER adapter, bpf_stat* stats);

namespace platform {

// Makes the functions above the exports of module "packet" (packet.dll) in the module table.
void RegisterPacketDriverModule();

} // namespace platform
