/*
 * Stands in for the packet capture driver by registering a module named "packet" whose routines
 * are the functions below. Tests queue byte buffers on the FakeDriver, and each Receive call takes
 * the oldest one or acts like a read time-out. The name passed to Open selects a failure or a link
 * type. The routines reach the driver's queue and counters through FakeDriver::current, so a
 * driver object must exist whenever one of them runs.
 */
#include "tests/monitor/engine/fake_driver.h"

#include "platform/kernel/modules.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace test_support {

// The routines are plain functions without a context argument, so this pointer is their way to the
// driver. It holds one driver at a time.
FakeDriver* FakeDriver::current = nullptr;

namespace {

// Extends ADAPTER so that the pointer given out by Open can be cast back to read the flags and to
// delete the whole object.
struct FakeAdapter : ADAPTER {
    bool tokenRing = false;
    bool noType = false;
};

// Allocate gets no adapter, so Open leaves the choice here. Each Open that gets past the "no-such"
// test sets it anew, so the latest one decides.
std::atomic<bool> g_failPacket{false};

LPADAPTER Open(PCHAR name) {
    std::string n = name ? name : "";
    if (n == "no-such") {
        SetLastError(ERROR_BAD_UNIT);
        return nullptr;
    }
    auto* a = new FakeAdapter{};
    a->hFile = n == "invalid-handle" ? INVALID_HANDLE_VALUE : 1;
    a->tokenRing = n == "token-ring";
    a->noType = n == "no-type";
    g_failPacket = n == "no-packet";
    // This adapter is still returned and counted as open, so it has to be closed like any other.
    if (a->hFile == INVALID_HANDLE_VALUE)
        SetLastError(ERROR_ACCESS_DENIED);
    ++FakeDriver::current->openAdapters_;
    return a;
}

void Close(LPADAPTER a) {
    --FakeDriver::current->openAdapters_;
    delete static_cast<FakeAdapter*>(a);
}

BOOLEAN Ok(LPADAPTER, ULONG) {
    return TRUE;
}
BOOLEAN OkInt(LPADAPTER, int) {
    return TRUE;
}

BOOLEAN NetTypeOf(LPADAPTER a, NetType* type) {
    auto* f = static_cast<FakeAdapter*>(a);
    if (f->noType)
        return FALSE;
    type->LinkType = f->tokenRing ? NdisMedium802_5 : NdisMedium802_3;
    type->LinkSpeed = 0;
    return TRUE;
}

LPPACKET Allocate() {
    if (g_failPacket)
        return nullptr;
    ++FakeDriver::current->openPackets_;
    return new PACKET{};
}

void Free(LPPACKET p) {
    --FakeDriver::current->openPackets_;
    delete p;
}

void Init(LPPACKET p, PVOID buffer, UINT length) {
    p->Buffer = buffer;
    p->Length = length;
}

BOOLEAN Receive(LPADAPTER, LPPACKET p, BOOLEAN) {
    FakeDriver* d = FakeDriver::current;
    ++d->receives;
    // The buffer is moved out under the lock, while the sleep and the copy happen outside it, so a
    // test calling Queue is not held up.
    Bytes next;
    {
        std::lock_guard<std::mutex> hold(d->lock);
        if (!d->buffers.empty()) {
            next = std::move(d->buffers.front());
            d->buffers.pop_front();
        }
    }
    // A queued buffer of no bytes also lands here: it counts as a time-out and not as delivered.
    if (next.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the read time-out, shortened
        p->ulBytesReceived = 0;
        return TRUE;
    }
    // What does not fit is lost: 100 queued bytes read into a packet of 64 deliver 64, and the
    // other 36 do not come with the next read.
    std::size_t n = std::min<std::size_t>(next.size(), p->Length);
    std::memcpy(p->Buffer, next.data(), n);
    p->ulBytesReceived = static_cast<DWORD>(n);
    ++d->delivered_;
    return TRUE;
}

BOOLEAN ReplayFault(LPADAPTER, PCHAR text, ULONG size) {
    const std::string& fault = FakeDriver::current->fault;
    if (fault.empty())
        return FALSE;
    std::snprintf(text, size, "%s", fault.c_str());
    return TRUE;
}

BOOLEAN Stats(LPADAPTER, bpf_stat* stats) {
    *stats = bpf_stat{};
    stats->bs_drop = FakeDriver::current->drops.load();
    return TRUE;
}

} // namespace

FakeDriver::FakeDriver() {
    current = this;
    platform::ModuleExports exports;
    // The cast drops each routine's signature, so the caller must cast back to the same one before
    // calling.
    auto add = [&](const char* name, auto* fn) { exports.routines[name] = reinterpret_cast<FARPROC>(fn); };
    add("PacketOpenAdapter", &Open);
    add("PacketCloseAdapter", &Close);
    add("PacketSetHwFilter", &Ok);
    add("PacketSetBuff", &OkInt);
    add("PacketSetReadTimeout", &OkInt);
    add("PacketGetNetType", &NetTypeOf);
    add("PacketAllocatePacket", &Allocate);
    add("PacketFreePacket", &Free);
    add("PacketInitPacket", &Init);
    add("PacketReceivePacket", &Receive);
    add("PacketGetReplayFault", &ReplayFault);
    add("PacketGetStats", &Stats);
    platform::RegisterModule("packet", std::move(exports));
}

// The module is unregistered before the pointer is cleared. Adapters and packets must be released
// earlier, since Close and Free go through current.
FakeDriver::~FakeDriver() {
    platform::UnregisterModule("packet");
    current = nullptr;
}

void FakeDriver::Queue(Bytes buffer) {
    std::lock_guard<std::mutex> hold(lock);
    buffers.push_back(std::move(buffer));
}

// True as soon as the last buffer is taken, which is before Receive has copied it; delivered_
// rises only after the copy.
bool FakeDriver::QueueEmpty() {
    std::lock_guard<std::mutex> hold(lock);
    return buffers.empty();
}

} // namespace test_support
