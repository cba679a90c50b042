// The packet driver on libpcap. A live adapter is a pcap handle on an interface, read without blocking and
// waited for with poll() so that a receive honours the read time-out; a "file:" adapter replays a pcap or
// pcapng file. Every frame is written to the caller's buffer as a capture record; link layers whose header
// is not the 14-byte Ethernet one (Linux cooked capture, raw IP, BSD loopback, VLAN tags) get one, so a
// reader can find the network header 14 bytes into every frame.
#include <pcap/pcap.h>

#include "platform/kernel/modules.h"
#include "platform/kernel/paths.h"
#include "platform/net/packet32.h"
#include "platform/net/packet_driver_state.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <stdio_ext.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <net/if.h>

using platform::net::Driver;
using platform::net::kDefaultTimeoutMs;
using platform::net::kHandOverMs;
using platform::net::ReceiveInto;

namespace {

constexpr int kSnapLength = 262144;
constexpr std::size_t kFileReadBuffer = 1 << 20;

std::atomic<HANDLE> g_nextHandle{0x00060000};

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
    if (packet->Length < platform::net::kRecordHeaderLength + Packet_ALIGNMENT) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    UINT used = 0, records = 0;
    BOOLEAN ok = ReceiveInto(*d, static_cast<std::uint8_t*>(packet->Buffer), packet->Length, &used, &records);
    packet->ulBytesReceived = used;
    packet->bIoComplete = ok;
    d->handedOver += records;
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
