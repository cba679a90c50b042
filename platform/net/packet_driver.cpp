// The packet driver on libpcap. A live adapter is a pcap handle on an interface, read without blocking and
// waited for with poll() so that a receive honours the read time-out; a "file:" adapter replays a pcap or
// pcapng file. Every frame is written to the caller's buffer as a capture record; link layers whose header
// is not the 14-byte Ethernet one (Linux cooked capture, raw IP, BSD loopback, VLAN tags) get one, so a
// reader can find the network header 14 bytes into every frame.
#include <pcap/pcap.h>

#include "platform/kernel/modules.h"
#include "platform/kernel/paths.h"
#include "platform/net/packet32.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <net/if.h>
#include <poll.h>

namespace {

constexpr int kSnapLength = 262144;
constexpr int kDefaultBufferBytes = 1 << 20;
constexpr int kDefaultTimeoutMs = 1000;
// The kernel hands a block of the capture ring over when it is full or after this long: a trickle of
// packets reaches the reader within it, not a whole read time-out later (the program behind a short
// connection is looked up while it lives). A busy link fills its blocks sooner.
constexpr int kHandOverMs = 10;
constexpr std::size_t kFileReadBuffer = 1 << 20;
// A receive at the end of a replay waits this long (or the read time-out, if shorter), so that a capture
// loop does not spin while its host notices the end.
constexpr int kEndOfFileWaitMs = 50;
constexpr UINT kHeaderLength = sizeof(bpf_hdr);
constexpr std::uint32_t kEthernetHeader = 14;

#ifndef DLT_LINUX_SLL2
#define DLT_LINUX_SLL2 276
#endif

using Clock = std::chrono::steady_clock;

std::atomic<HANDLE> g_nextHandle{0x00060000};

struct Frame {
    std::int32_t sec = 0, usec = 0;
    std::uint32_t caplen = 0, len = 0;
    const std::uint8_t* data = nullptr;
};

struct Driver {
    std::string device; // live interface; empty for a file
    std::string path;   // the file of a replay
    pcap_t* pcap = nullptr;
    int linkType = DLT_EN10MB;
    bool promiscuous = false;
    int bufferBytes = kDefaultBufferBytes;
    int timeoutMs = kDefaultTimeoutMs;
    std::string filter;            // the expression in force; empty for none
    bool realtime = false;         // a replay hands each record over when its capture time comes
    bool paced = false;            // the first record set the pace
    Clock::time_point paceStart{}; // when it was handed over
    std::int64_t firstUs = 0;      // its capture time

    std::unique_ptr<char[]> readBuffer; // the replayed file's stdio buffer, freed after pcap_close
    std::vector<std::uint8_t> carry;    // a frame that did not fit into the last receive
    Frame carryFrame;
    bool hasCarry = false;
    bool exhausted = false;                // the file has no more records
    std::uint64_t framesRead = 0;          // records read from the file
    std::uint64_t handedOver = 0;          // records handed over by receives
    pcap_stat earlier{};                   // the counts of the handles a new activation replaced
    std::atomic<bool> endOfCapture{false}; // read by the host while the capture thread receives
    std::mutex faultLock;                  // the host may ask while the capture thread receives
    std::string fault;                     // why the file broke off; empty when it has not

    bool live() const { return path.empty(); }
};

Driver* DriverOf(LPADAPTER adapter) {
    return adapter ? static_cast<Driver*>(adapter->impl) : nullptr;
}

bool SupportedLinkType(int dlt) {
    switch (dlt) {
    case DLT_EN10MB:
    case DLT_IEEE802:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
    case DLT_NULL:
    case DLT_LOOP:
        return true;
    default:
        return false;
    }
}

DWORD ActivationError(int status) {
    switch (status) {
    case PCAP_ERROR_NO_SUCH_DEVICE:
        return ERROR_BAD_UNIT;
    case PCAP_ERROR_PERM_DENIED:
    case PCAP_ERROR_PROMISC_PERM_DENIED:
        return ERROR_ACCESS_DENIED;
    case PCAP_ERROR_IFACE_NOT_UP:
        return ERROR_NOT_READY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// A text for the caller, cut to fit `size` bytes with its final nul; nothing without a buffer.
void CopyText(const std::string& text, PCHAR out, ULONG size) {
    if (!out || !size)
        return;
    std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Puts expression in force on a handle; false with libpcap's message when it does not compile.
bool ApplyFilter(pcap_t* p, const std::string& expression, std::string* message) {
    bpf_program program{};
    if (pcap_compile(p, &program, expression.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
        *message = pcap_geterr(p);
        return false;
    }
    const bool set = pcap_setfilter(p, &program) == 0;
    if (!set)
        *message = pcap_geterr(p);
    pcap_freecode(&program);
    return set;
}

// Opens the live interface with the driver's current settings; on failure returns the last-error code.
DWORD ActivateLive(Driver& d) {
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_create(d.device.c_str(), error);
    if (!p)
        return ERROR_GEN_FAILURE;
    pcap_set_snaplen(p, kSnapLength);
    pcap_set_promisc(p, d.promiscuous ? 1 : 0);
    pcap_set_buffer_size(p, d.bufferBytes);
    if (d.timeoutMs < 0)
        pcap_set_immediate_mode(p, 1);
    else
        pcap_set_timeout(p, d.timeoutMs ? std::min(d.timeoutMs, kHandOverMs) : 0);
    int status = pcap_activate(p);
    if (status < 0) {
        pcap_close(p);
        return ActivationError(status);
    }
    if (pcap_setnonblock(p, 1, error) != 0) {
        pcap_close(p);
        return ERROR_GEN_FAILURE;
    }
    int dlt = pcap_datalink(p);
    if (!SupportedLinkType(dlt)) {
        pcap_close(p);
        return ERROR_NOT_SUPPORTED;
    }
    std::string message;
    if (!d.filter.empty() && !ApplyFilter(p, d.filter, &message)) {
        pcap_close(p);
        return ERROR_GEN_FAILURE;
    }
    if (d.pcap) {
        pcap_stat old{};
        if (pcap_stats(d.pcap, &old) == 0) {
            d.earlier.ps_recv += old.ps_recv;
            d.earlier.ps_drop += old.ps_drop;
            d.earlier.ps_ifdrop += old.ps_ifdrop;
        }
        pcap_close(d.pcap);
    }
    d.pcap = p;
    d.linkType = dlt;
    return ERROR_SUCCESS;
}

DWORD OpenFile(Driver& d) {
    struct stat st {};
    if (stat(d.path.c_str(), &st) != 0) {
        switch (errno) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
            return ERROR_ACCESS_DENIED;
        default:
            return ERROR_GEN_FAILURE;
        }
    }
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED; // as opening a folder as a file is on Windows
    if (!std::ifstream(d.path, std::ios::binary))
        return ERROR_ACCESS_DENIED;
    // Read in large pieces: a replay goes as fast as the file can be read, and the default stdio buffer
    // costs a system call every few kilobytes.
    std::FILE* file = std::fopen(d.path.c_str(), "rb");
    if (!file)
        return ERROR_ACCESS_DENIED;
    d.readBuffer.reset(new (std::nothrow) char[kFileReadBuffer]);
    if (d.readBuffer)
        std::setvbuf(file, d.readBuffer.get(), _IOFBF, kFileReadBuffer);
    // Only the thread that receives reads the file (see packet32.h): the lock stdio takes for every read,
    // two per packet, was the largest single cost of a replay.
    ::__fsetlocking(file, FSETLOCKING_BYCALLER);
    char error[PCAP_ERRBUF_SIZE] = "";
    pcap_t* p = pcap_fopen_offline(file, error);
    if (!p) {
        std::fclose(file);
        return ERROR_BAD_FORMAT;
    }
    int dlt = pcap_datalink(p);
    if (!SupportedLinkType(dlt)) {
        pcap_close(p);
        return ERROR_NOT_SUPPORTED;
    }
    d.pcap = p;
    d.linkType = dlt;
    return ERROR_SUCCESS;
}

std::uint16_t Be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// How a frame of the adapter's link layer becomes an Ethernet frame: the header to put in front (when
// `synthetic`) and how many bytes of the original link header to drop.
struct Framing {
    bool synthetic = false;
    std::uint8_t ethernet[kEthernetHeader] = {};
    std::uint32_t skip = 0;
};

void SetEtherType(Framing& f, std::uint16_t type) {
    f.synthetic = true;
    f.ethernet[12] = static_cast<std::uint8_t>(type >> 8);
    f.ethernet[13] = static_cast<std::uint8_t>(type);
}

std::uint16_t EtherTypeOfIpVersion(const std::uint8_t* data, std::uint32_t caplen) {
    if (caplen == 0)
        return 0;
    switch (data[0] >> 4) {
    case 4:
        return 0x0800;
    case 6:
        return 0x86DD;
    default:
        return 0;
    }
}

std::uint16_t EtherTypeOfFamily(std::uint32_t family) {
    switch (family) {
    case 2: // AF_INET everywhere
        return 0x0800;
    case 10: // AF_INET6 on Linux
    case 24: // on OpenBSD and NetBSD
    case 28: // on FreeBSD
    case 30: // on macOS
        return 0x86DD;
    default:
        return 0;
    }
}

Framing FramingOf(int dlt, const Frame& frame) {
    Framing f;
    const std::uint8_t* p = frame.data;
    const std::uint32_t n = frame.caplen;
    switch (dlt) {
    case DLT_EN10MB: {
        // VLAN tags (802.1Q, 802.1ad, stacked) sit between the addresses and the type.
        std::uint32_t at = 12;
        while (at + 6 <= n && (Be16(p + at) == 0x8100 || Be16(p + at) == 0x88A8))
            at += 4;
        if (at > 12 && at + 2 <= n) {
            std::memcpy(f.ethernet, p, 12);
            SetEtherType(f, Be16(p + at));
            f.skip = at + 2;
        }
        break;
    }
    case DLT_LINUX_SLL:
        // packet type, address type, address length, 8 address bytes, protocol
        if (n >= 16) {
            if (Be16(p + 4) == 6)
                std::memcpy(f.ethernet + 6, p + 6, 6);
            SetEtherType(f, Be16(p + 14));
        } else {
            SetEtherType(f, 0);
        }
        f.skip = 16;
        break;
    case DLT_LINUX_SLL2:
        // protocol, reserved, interface index, address type, packet type, address length, 8 address bytes
        if (n >= 20) {
            if (p[11] == 6)
                std::memcpy(f.ethernet + 6, p + 12, 6);
            SetEtherType(f, Be16(p));
        } else {
            SetEtherType(f, 0);
        }
        f.skip = 20;
        break;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        SetEtherType(f, EtherTypeOfIpVersion(p, n));
        break;
    case DLT_NULL:
    case DLT_LOOP: {
        // The family is in the capturing host's byte order for DLT_NULL and in network order for DLT_LOOP.
        std::uint16_t type = 0;
        if (n >= 4) {
            std::uint32_t big =
                (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
            std::uint32_t little =
                (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
            type = EtherTypeOfFamily(big);
            if (!type && dlt == DLT_NULL)
                type = EtherTypeOfFamily(little);
        }
        SetEtherType(f, type);
        f.skip = 4;
        break;
    }
    default: // Ethernet and token ring go as they are
        break;
    }
    return f;
}

enum class Append { Added, NoRoom };

// Writes one frame as a record at `used` bytes into the buffer. A frame that does not fit is left for the
// next receive, unless the buffer is empty: then it is cut to fit, so that no frame can stall the capture.
Append AppendRecord(int dlt, const Frame& frame, std::uint8_t* buffer, UINT length, UINT* used) {
    Framing f = FramingOf(dlt, frame);
    std::uint32_t skip = std::min(f.skip, frame.caplen);
    std::uint32_t body = frame.caplen - skip;
    std::uint32_t prefix = f.synthetic ? kEthernetHeader : 0;
    std::uint64_t caplen = std::uint64_t{prefix} + body;
    std::uint64_t datalen = frame.len >= f.skip ? std::uint64_t{prefix} + (frame.len - f.skip) : prefix;
    datalen = std::max(datalen, caplen);

    UINT at = *used;
    if (at + kHeaderLength > length)
        return Append::NoRoom;
    UINT room = length - at - kHeaderLength;
    if (caplen > room) {
        if (at != 0)
            return Append::NoRoom;
        caplen = room;
    }
    bpf_hdr header{};
    header.bh_tstamp.tv_sec = frame.sec;
    header.bh_tstamp.tv_usec = frame.usec;
    header.bh_caplen = static_cast<UINT>(caplen);
    header.bh_datalen = static_cast<UINT>(std::min<std::uint64_t>(datalen, 0xFFFFFFFFu));
    header.bh_hdrlen = static_cast<USHORT>(kHeaderLength);
    std::memcpy(buffer + at, &header, sizeof header);
    std::uint8_t* out = buffer + at + kHeaderLength;
    std::uint32_t fromPrefix = static_cast<std::uint32_t>(std::min<std::uint64_t>(prefix, caplen));
    std::memcpy(out, f.ethernet, fromPrefix);
    if (caplen > fromPrefix)
        std::memcpy(out + fromPrefix, frame.data + skip, static_cast<std::size_t>(caplen - fromPrefix));
    UINT end = at + kHeaderLength + static_cast<UINT>(caplen);
    UINT next = std::min(Packet_WORDALIGN(end), length);
    std::memset(buffer + end, 0, next - end);
    *used = next;
    return Append::Added;
}

struct Fill {
    Driver* driver;
    std::uint8_t* buffer;
    UINT length;
    UINT used = 0;
    UINT records = 0;
    bool full = false;
};

void Keep(Driver& d, const Frame& frame) {
    d.carry.assign(frame.data, frame.data + frame.caplen);
    d.carryFrame = frame;
    d.carryFrame.data = nullptr;
    d.hasCarry = true;
}

bool Take(Fill& fill, const Frame& frame) {
    if (AppendRecord(fill.driver->linkType, frame, fill.buffer, fill.length, &fill.used) == Append::Added) {
        ++fill.records;
        return true;
    }
    Keep(*fill.driver, frame);
    fill.full = true;
    return false;
}

Frame FrameOf(const pcap_pkthdr* header, const u_char* data) {
    Frame f;
    f.sec = static_cast<std::int32_t>(header->ts.tv_sec);
    f.usec = static_cast<std::int32_t>(header->ts.tv_usec);
    f.caplen = header->caplen;
    f.len = header->len;
    f.data = data;
    return f;
}

void OnLivePacket(u_char* user, const pcap_pkthdr* header, const u_char* data) {
    auto* fill = reinterpret_cast<Fill*>(user);
    if (fill->full)
        return;
    if (!Take(*fill, FrameOf(header, data)))
        pcap_breakloop(fill->driver->pcap);
}

bool TakeCarry(Fill& fill) {
    Driver& d = *fill.driver;
    if (!d.hasCarry)
        return true;
    Frame f = d.carryFrame;
    f.data = d.carry.data();
    if (AppendRecord(d.linkType, f, fill.buffer, fill.length, &fill.used) != Append::Added) {
        fill.full = true;
        return false;
    }
    d.hasCarry = false;
    ++fill.records;
    return true;
}

// When a paced replay hands the record over: as long after the first as it was captured after it.
// The first record's time sets the pace: it is due at once (the caller asks before it reads the clock).
Clock::time_point DueOf(Driver& d, const Frame& f) {
    const std::int64_t us = std::int64_t{f.sec} * 1000000 + f.usec;
    if (!d.paced) {
        d.paced = true;
        d.paceStart = Clock::now();
        d.firstUs = us;
    }
    return d.paceStart + std::chrono::microseconds(std::max<std::int64_t>(us - d.firstUs, 0));
}

BOOLEAN ReceiveFile(Driver& d, Fill& fill) {
    if (d.realtime && d.hasCarry) {
        const auto due = DueOf(d, d.carryFrame);
        const auto now = Clock::now();
        if (due > now) {
            // Nothing is due yet: wait for it within the read time-out, as a live receive would.
            const auto limit = now + std::chrono::milliseconds(d.timeoutMs > 0 ? d.timeoutMs : 0);
            std::this_thread::sleep_until(std::min(due, limit));
            if (due > Clock::now())
                return TRUE;
        }
    }
    if (TakeCarry(fill)) {
        while (!d.exhausted) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            int r = pcap_next_ex(d.pcap, &header, &data);
            if (r == 1) {
                ++d.framesRead;
                const Frame frame = FrameOf(header, data);
                bool early = false;
                if (d.realtime) {
                    const auto due = DueOf(d, frame); // before the clock is read: the first is due at once
                    early = due > Clock::now();
                }
                if (early) {
                    Keep(d, frame); // the next receive hands it over when its time comes
                    break;
                }
                if (!Take(fill, frame))
                    break;
            } else {
                // The end, or a damaged record: what was whole has been handed over, and the replay ends
                // here either way, but a damaged file is not passed off as complete.
                if (r != PCAP_ERROR_BREAK) {
                    std::lock_guard<std::mutex> hold(d.faultLock);
                    d.fault = "the capture breaks off after " + std::to_string(d.framesRead) + " packet" +
                              (d.framesRead == 1 ? "" : "s") + ": " + pcap_geterr(d.pcap);
                }
                d.exhausted = true;
            }
        }
    }
    if (fill.used == 0 && d.exhausted && !d.hasCarry) {
        d.endOfCapture = true;
        int wait = d.timeoutMs < 0
                       ? 0
                       : std::min(d.timeoutMs == 0 ? kEndOfFileWaitMs : d.timeoutMs, kEndOfFileWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        SetLastError(ERROR_HANDLE_EOF);
    }
    return TRUE;
}

BOOLEAN ReceiveLive(Driver& d, Fill& fill) {
    auto start = Clock::now();
    auto deadline = start + std::chrono::milliseconds(std::max(d.timeoutMs, 0));
    for (;;) {
        if (TakeCarry(fill)) {
            while (!fill.full) {
                int r = pcap_dispatch(d.pcap, -1, &OnLivePacket, reinterpret_cast<u_char*>(&fill));
                if (r == PCAP_ERROR_BREAK || r == 0)
                    break;
                if (r < 0) {
                    if (fill.used > 0)
                        break;
                    // Failing at once would let a receive loop spin (an interface that went away): the
                    // failure comes after the read time-out, as a receive with no traffic would.
                    std::this_thread::sleep_until(d.timeoutMs > 0 ? deadline : Clock::now());
                    SetLastError(ERROR_GEN_FAILURE);
                    return FALSE;
                }
            }
        }
        if (fill.used > 0 || fill.full)
            return TRUE;
        int wait = -1;
        if (d.timeoutMs < 0) {
            wait = 0;
        } else if (d.timeoutMs > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return TRUE;
            wait = static_cast<int>(left);
        }
        pollfd pfd{pcap_get_selectable_fd(d.pcap), POLLIN, 0};
        int r = poll(&pfd, 1, wait);
        if (r == 0 && wait >= 0 && d.timeoutMs <= 0)
            return TRUE;
        if (r < 0 && errno != EINTR) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
    }
}

// The kernel's hardware type of an interface (ARPHRD_*), or -1.
int HardwareTypeOf(const std::string& device) {
    std::ifstream in("/sys/class/net/" + device + "/type");
    int type = -1;
    return in >> type ? type : -1;
}

// Whether an adapter list offers the capture source `name`, and what it adds to its description. The capture
// library also lists sources that are no network interface (netfilter queues, D-Bus, Bluetooth and USB
// monitors): the driver frames none of them, and opening a netfilter queue would even take the firewall's
// queued packets. An interface that is neither Ethernet nor loopback is opened once, as a capture would, to
// ask its link layer (a packet socket takes tens of milliseconds to close, too long to do for every one).
bool Listed(const pcap_if_t& source, std::string* description) {
    const std::string name = source.name;
    if (name != "any" && ::if_nametoindex(name.c_str()) == 0)
        return false;
    if (!(source.flags & PCAP_IF_UP)) {
        *description = "down";
        return true;
    }
    constexpr int kEther = 1, kLoopback = 772; // ARPHRD_ETHER, ARPHRD_LOOPBACK: framed as Ethernet
    int type = HardwareTypeOf(name);
    if (name == "any" || type == kEther || type == kLoopback)
        return true;
    Driver probe;
    probe.device = name;
    switch (ActivateLive(probe)) {
    case ERROR_SUCCESS:
        pcap_close(probe.pcap);
        return true;
    case ERROR_ACCESS_DENIED: // the open will explain; the link layer cannot be asked without the right
        return true;
    case ERROR_NOT_READY:
        *description = "down";
        return true;
    default: // gone since it was listed, or a link layer the driver cannot frame
        return false;
    }
}

std::string LiveDeviceName(std::string name) {
    static const char kPrefix[] = "\\Device\\NPF_";
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) == 0)
        name.erase(0, sizeof kPrefix - 1);
    return name;
}

std::string FilePath(std::string path) {
    // A Windows form (Z:\tmp\x.pcap) maps onto the file system as every other path of the program does.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return platform::ToLinuxPath(path);
    return path;
}

std::uint64_t LinkSpeedOf(const std::string& device) {
    if (device.empty() || device.find('/') != std::string::npos)
        return 0;
    std::ifstream in("/sys/class/net/" + device + "/speed");
    long long mbits = 0;
    if (in >> mbits && mbits > 0)
        return static_cast<std::uint64_t>(mbits) * 1000000u;
    return 0;
}

} // namespace

LPADAPTER PacketOpenAdapter(PCHAR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto driver = std::make_unique<Driver>();
    std::string n = name;
    DWORD error;
    if (n.compare(0, 5, "file:") == 0) {
        driver->path = FilePath(n.substr(5));
        error = driver->path.empty() ? ERROR_INVALID_PARAMETER : OpenFile(*driver);
    } else {
        driver->device = LiveDeviceName(n);
        error = driver->device.empty() ? ERROR_INVALID_PARAMETER : ActivateLive(*driver);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    auto* adapter = new ADAPTER{};
    adapter->hFile = g_nextHandle.fetch_add(4);
    std::strncpy(adapter->SymbolicLink, name, sizeof adapter->SymbolicLink - 1);
    adapter->ReadTimeOut = kDefaultTimeoutMs;
    adapter->impl = driver.release();
    return adapter;
}

void PacketCloseAdapter(LPADAPTER adapter) {
    if (!adapter)
        return;
    Driver* d = DriverOf(adapter);
    if (d && d->pcap)
        pcap_close(d->pcap);
    delete d;
    delete adapter;
}

// The live settings need a new activation to change; the handle is replaced before any receive uses it.
BOOLEAN PacketSetHwFilter(LPADAPTER adapter, ULONG filter) {
    Driver* d = DriverOf(adapter);
    if (!d)
        return FALSE;
    bool promiscuous = (filter & NDIS_PACKET_TYPE_PROMISCUOUS) != 0;
    if (!d->live() || promiscuous == d->promiscuous)
        return TRUE;
    bool old = d->promiscuous;
    d->promiscuous = promiscuous;
    DWORD error = ActivateLive(*d);
    if (error != ERROR_SUCCESS) {
        d->promiscuous = old;
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN PacketSetBuff(LPADAPTER adapter, int bytes) {
    Driver* d = DriverOf(adapter);
    if (!d || bytes <= 0)
        return FALSE;
    if (!d->live() || bytes == d->bufferBytes)
        return TRUE;
    int old = d->bufferBytes;
    d->bufferBytes = bytes;
    DWORD error = ActivateLive(*d);
    if (error != ERROR_SUCCESS) {
        d->bufferBytes = old;
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN PacketSetReadTimeout(LPADAPTER adapter, int milliseconds) {
    Driver* d = DriverOf(adapter);
    if (!d)
        return FALSE;
    adapter->ReadTimeOut = static_cast<UINT>(milliseconds);
    if (milliseconds == d->timeoutMs)
        return TRUE;
    int old = d->timeoutMs;
    d->timeoutMs = milliseconds;
    if (!d->live())
        return TRUE;
    DWORD error = ActivateLive(*d);
    if (error != ERROR_SUCCESS) {
        d->timeoutMs = old;
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN PacketSetFilter(LPADAPTER adapter, LPCSTR expression, PCHAR error, ULONG size) {
    Driver* d = DriverOf(adapter);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string wanted = expression ? expression : "";
    if (wanted == d->filter)
        return TRUE;
    // The empty expression matches everything: compiled as any other, it lifts a filter in force.
    std::string message;
    if (!ApplyFilter(d->pcap, wanted, &message)) {
        CopyText(message, error, size);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    d->filter = wanted;
    return TRUE;
}

BOOLEAN PacketSetReplayRealtime(LPADAPTER adapter, BOOLEAN on) {
    Driver* d = DriverOf(adapter);
    if (!d) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    d->realtime = on != FALSE;
    return TRUE;
}

BOOLEAN PacketCheckFilter(LPADAPTER adapter, LPCSTR expression, PCHAR error, ULONG size) {
    Driver* d = DriverOf(adapter);
    // A handle of its own with the adapter's link layer: the adapter's may be receiving on another thread.
    pcap_t* dead = pcap_open_dead(d ? d->linkType : DLT_EN10MB, kSnapLength);
    if (!dead) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    bpf_program program{};
    const bool compiled =
        pcap_compile(dead, &program, expression ? expression : "", 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (compiled) {
        pcap_freecode(&program);
    } else {
        CopyText(pcap_geterr(dead), error, size);
    }
    pcap_close(dead);
    if (!compiled)
        SetLastError(ERROR_INVALID_PARAMETER);
    return compiled ? TRUE : FALSE;
}

BOOLEAN PacketGetNetType(LPADAPTER adapter, NetType* type) {
    Driver* d = DriverOf(adapter);
    if (!d || !type) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    type->LinkType = d->linkType == DLT_IEEE802 ? NdisMedium802_5 : NdisMedium802_3;
    type->LinkSpeed = LinkSpeedOf(d->device);
    return TRUE;
}

LPPACKET PacketAllocatePacket() {
    auto* packet = new (std::nothrow) PACKET{};
    if (!packet)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return packet;
}

void PacketFreePacket(LPPACKET packet) {
    delete packet;
}

void PacketInitPacket(LPPACKET packet, PVOID buffer, UINT length) {
    if (!packet)
        return;
    packet->Buffer = buffer;
    packet->Length = length;
    packet->ulBytesReceived = 0;
    packet->bIoComplete = FALSE;
}

BOOLEAN PacketReceivePacket(LPADAPTER adapter, LPPACKET packet, BOOLEAN) {
    Driver* d = DriverOf(adapter);
    if (!d || !packet || !packet->Buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    packet->ulBytesReceived = 0;
    packet->bIoComplete = FALSE;
    if (packet->Length < kHeaderLength + Packet_ALIGNMENT) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    Fill fill{d, static_cast<std::uint8_t*>(packet->Buffer), packet->Length};
    BOOLEAN ok = d->live() ? ReceiveLive(*d, fill) : ReceiveFile(*d, fill);
    packet->ulBytesReceived = fill.used;
    packet->bIoComplete = ok;
    d->handedOver += fill.records;
    return ok;
}

BOOLEAN PacketGetAdapterNames(PCHAR buffer, ULONG* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pcap_if_t* all = nullptr;
    char error[PCAP_ERRBUF_SIZE] = "";
    if (pcap_findalldevs(&all, error) != 0) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    std::string names, descriptions;
    for (pcap_if_t* i = all; i; i = i->next) {
        std::string description;
        if (!Listed(*i, &description))
            continue;
        names.append(i->name).push_back('\0');
        descriptions.append(description.empty() && i->description ? i->description : description)
            .push_back('\0');
    }
    pcap_freealldevs(all);
    std::string out = names + '\0' + descriptions + '\0';
    if (!buffer || *size < out.size()) {
        *size = static_cast<ULONG>(out.size());
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, out.data(), out.size());
    *size = static_cast<ULONG>(out.size());
    return TRUE;
}

BOOLEAN PacketIsEndOfCapture(LPADAPTER adapter) {
    Driver* d = DriverOf(adapter);
    return d && d->endOfCapture.load();
}

BOOLEAN PacketGetStats(LPADAPTER adapter, bpf_stat* stats) {
    Driver* d = DriverOf(adapter);
    if (!d || !stats) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bpf_stat out{};
    out.bs_capt = static_cast<UINT>(d->handedOver);
    if (!d->live()) {
        out.bs_recv = static_cast<UINT>(d->framesRead);
    } else {
        pcap_stat now{};
        if (pcap_stats(d->pcap, &now) != 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return FALSE;
        }
        out.bs_recv = d->earlier.ps_recv + now.ps_recv;
        out.bs_drop = d->earlier.ps_drop + now.ps_drop;
        out.ps_ifdrop = d->earlier.ps_ifdrop + now.ps_ifdrop;
    }
    *stats = out;
    return TRUE;
}

BOOLEAN PacketGetReplayFault(LPADAPTER adapter, PCHAR text, ULONG size) {
    Driver* d = DriverOf(adapter);
    if (!d)
        return FALSE;
    std::lock_guard<std::mutex> hold(d->faultLock);
    if (d->fault.empty())
        return FALSE;
    CopyText(d->fault, text, size);
    return TRUE;
}

namespace platform {

void RegisterPacketDriverModule() {
    ModuleExports exports;
    auto add = [&](const char* name, auto* fn) { exports.routines[name] = reinterpret_cast<FARPROC>(fn); };
    add("PacketOpenAdapter", &PacketOpenAdapter);
    add("PacketCloseAdapter", &PacketCloseAdapter);
    add("PacketSetHwFilter", &PacketSetHwFilter);
    add("PacketSetBuff", &PacketSetBuff);
    add("PacketSetReadTimeout", &PacketSetReadTimeout);
    add("PacketGetNetType", &PacketGetNetType);
    add("PacketAllocatePacket", &PacketAllocatePacket);
    add("PacketFreePacket", &PacketFreePacket);
    add("PacketInitPacket", &PacketInitPacket);
    add("PacketReceivePacket", &PacketReceivePacket);
    add("PacketGetAdapterNames", &PacketGetAdapterNames);
    add("PacketIsEndOfCapture", &PacketIsEndOfCapture);
    add("PacketGetReplayFault", &PacketGetReplayFault);
    add("PacketGetStats", &PacketGetStats);
    add("PacketSetFilter", &PacketSetFilter);
    add("PacketCheckFilter", &PacketCheckFilter);
    add("PacketSetReplayRealtime", &PacketSetReplayRealtime);
    RegisterModule("packet", std::move(exports));
}

} // namespace platform
