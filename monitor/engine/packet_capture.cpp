#include "monitor/engine/packet_capture.h"

#include "monitor/engine/capture_records.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/thread_name.h"
#include "platform/user/user.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// The driver's operations, taken from the module table as the program finds packet.dll.
struct CPacketCapture::Driver {
    HMODULE module = 0;
    decltype(&PacketOpenAdapter) openAdapter = nullptr;
    decltype(&PacketCloseAdapter) closeAdapter = nullptr;
    decltype(&PacketSetHwFilter) setHwFilter = nullptr;
    decltype(&PacketSetBuff) setBuff = nullptr;
    decltype(&PacketSetReadTimeout) setReadTimeout = nullptr;
    decltype(&PacketGetNetType) getNetType = nullptr;
    decltype(&PacketAllocatePacket) allocatePacket = nullptr;
    decltype(&PacketFreePacket) freePacket = nullptr;
    decltype(&PacketInitPacket) initPacket = nullptr;
    decltype(&PacketReceivePacket) receivePacket = nullptr;
    decltype(&PacketIsEndOfCapture) isEndOfCapture = nullptr;
    decltype(&PacketGetReplayFault) getReplayFault = nullptr;
    decltype(&PacketGetStats) getStats = nullptr;
    decltype(&PacketSetFilter) setFilter = nullptr;
    decltype(&PacketCheckFilter) checkFilter = nullptr;
    decltype(&PacketSetReplayRealtime) setReplayRealtime = nullptr;
};

namespace {

// Posted by the capture thread to the thread waiting in StopCapture as it leaves.
UINT CaptureEndedMessage() {
    static const UINT message = ::RegisterWindowMessageA("RavelinkCaptureThreadEnded");
    return message;
}

// Sent by the capture thread to the sink window: wParam bytes of the receive buffer to walk.
constexpr UINT kTakeBuffer = WM_USER + 1;
// Sent by the capture thread to the sink window when the host asked for a refresh.
constexpr UINT kRefresh = WM_USER + 2;
constexpr char kSinkClass[] = "RavelinkCaptureSink";

template <typename F> bool Bind(HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(::GetProcAddress(module, name));
    return *out != nullptr;
}

} // namespace

CPacketCapture::CPacketCapture(CTrafficList& list)
    : m_list(list), m_driver(std::make_unique<Driver>()), m_buffer(new BYTE[kReceiveBufferSize]) {}

CPacketCapture::~CPacketCapture() {
    StopCapture();
    if (m_driver->module)
        ::FreeLibrary(m_driver->module);
}

bool CPacketCapture::LoadDriver() {
    if (m_driver->module)
        return true;
    HMODULE module = ::LoadLibraryA("packet.dll");
    if (!module)
        return false;
    Driver d;
    d.module = module;
    bool all =
        Bind(module, "PacketOpenAdapter", &d.openAdapter) &&
        Bind(module, "PacketCloseAdapter", &d.closeAdapter) &&
        Bind(module, "PacketSetHwFilter", &d.setHwFilter) && Bind(module, "PacketSetBuff", &d.setBuff) &&
        Bind(module, "PacketSetReadTimeout", &d.setReadTimeout) &&
        Bind(module, "PacketGetNetType", &d.getNetType) &&
        Bind(module, "PacketAllocatePacket", &d.allocatePacket) &&
        Bind(module, "PacketFreePacket", &d.freePacket) && Bind(module, "PacketInitPacket", &d.initPacket) &&
        Bind(module, "PacketReceivePacket", &d.receivePacket);
    Bind(module, "PacketIsEndOfCapture", &d.isEndOfCapture); // optional: live-only drivers lack it
    Bind(module, "PacketGetReplayFault", &d.getReplayFault); // optional, as above
    Bind(module, "PacketGetStats", &d.getStats);             // optional: older drivers count nothing
    Bind(module, "PacketSetFilter", &d.setFilter);           // optional: no capture filter then
    Bind(module, "PacketCheckFilter", &d.checkFilter);
    Bind(module, "PacketSetReplayRealtime", &d.setReplayRealtime); // optional: replays at full speed
    if (!all) {
        DWORD error = ::GetLastError();
        ::FreeLibrary(module);
        ::SetLastError(error);
        return false;
    }
    *m_driver = d;
    return true;
}

void CPacketCapture::Fail(const char* text) {
    ::MessageBoxA(0, text, "Error", MB_OK | MB_ICONERROR);
}

int CPacketCapture::OpenCaptureAdapter(const char* adapterName) {
    m_openError = 0;
    if (LoadDriver())
        m_adapter = m_driver->openAdapter(const_cast<PCHAR>(adapterName));
    if (!m_adapter || m_adapter->hFile == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        m_openError = error;
        if (m_adapter)
            m_driver->closeAdapter(m_adapter);
        m_adapter = nullptr;
        std::snprintf(m_errorText, sizeof m_errorText, "Unable to open the driver, Error Code : %u", error);
        Fail(m_errorText);
        return 1;
    }
    m_driver->setHwFilter(m_adapter, NDIS_PACKET_TYPE_PROMISCUOUS);
    m_driver->setBuff(m_adapter, kDriverBufferSize);
    m_driver->setReadTimeout(m_adapter, kReadTimeout);
    if (realtime && m_driver->setReplayRealtime)
        m_driver->setReplayRealtime(m_adapter, TRUE);
    {
        std::lock_guard hold(m_filterLock);
        m_filterChanged = false;
        char error[kErrorTextSize] = "";
        if (!m_filter.empty() && (!m_driver->setFilter ||
                                  !m_driver->setFilter(m_adapter, m_filter.c_str(), error, sizeof error))) {
            m_openError = ERROR_INVALID_PARAMETER;
            // libpcap's message is cut to what the line has room for.
            constexpr int kRoom = static_cast<int>(sizeof m_errorText) - 40;
            std::snprintf(m_errorText, sizeof m_errorText, "The capture filter was refused: %.*s", kRoom,
                          *error ? error : "this driver has no filters");
            Fail(m_errorText);
            ReleaseAdapter();
            return 1;
        }
    }

    m_packet = m_driver->allocatePacket();
    if (!m_packet) {
        Fail("Failed to allocate the LPPACKET structure.");
        ReleaseAdapter(); // nothing else will: the capture never started
        return 2;
    }
    m_driver->initPacket(m_packet, m_buffer.get(), kReceiveBufferSize);
    int result = ReadLinkHeaderLength();
    if (result != 0)
        ReleaseAdapter();
    return result;
}

int CPacketCapture::ReadLinkHeaderLength() {
    NetType type{};
    if (!m_adapter || !m_driver->getNetType(m_adapter, &type)) {
        Fail("Cannot get network type!\n");
        return 3;
    }
    m_linkHeaderLength = type.LinkType == NdisMedium802_5 ? 22 : 14;
    return 0;
}

void CPacketCapture::ReleaseAdapter() {
    if (m_adapter)
        m_driver->closeAdapter(m_adapter);
    if (m_packet)
        m_driver->freePacket(m_packet);
    m_adapter = nullptr;
    m_packet = nullptr;
}

LRESULT CPacketCapture::SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CPacketCapture*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && message == kTakeBuffer) {
        self->TakeBuffer(static_cast<DWORD>(wParam));
        return 0;
    }
    if (self && message == kRefresh) {
        self->m_list.RefreshRows();
        return 0;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

bool CPacketCapture::CreateSink() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = &CPacketCapture::SinkProc;
    wc.lpszClassName = kSinkClass;
    DWORD error = ::GetLastError();
    if (!::RegisterClassA(&wc)) // registered by an earlier capture
        ::SetLastError(error);
    m_sink = ::CreateWindowExA(0, kSinkClass, "", WS_POPUP, 0, 0, 0, 0, 0, 0, 0, nullptr);
    if (!m_sink)
        return false;
    ::SetWindowLongPtrA(m_sink, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

void CPacketCapture::DestroySink() {
    if (m_sink)
        ::DestroyWindow(m_sink);
    m_sink = 0;
}

void CPacketCapture::TakeBuffer(DWORD received) {
    if (received > kReceiveBufferSize)
        received = kReceiveBufferSize;
    m_list.BeginBuffer();
    // The capture's own time: a replay exports what a live capture would have.
    auto stampOf = [this](const BYTE* record) {
        bpf_timeval stamp;
        std::memcpy(&stamp, record, sizeof stamp);
        m_list.SetPacketTime(std::uint64_t{static_cast<std::uint32_t>(stamp.tv_sec)} * 1000u +
                             static_cast<std::uint32_t>(stamp.tv_usec) / 1000u);
    };
    auto take = [&](const BYTE* ip, DWORD captured, const BYTE* record) {
        stampOf(record);
        m_list.ProcessPacket(ip, captured);
    };
    bool ipv6 = m_list.ipv6.load();
    // A table the caches hold gains nothing from looking ahead.
    if (m_list.RowCount() < kLookAheadRows) {
        capture_records::Walk(m_buffer.get(), received, m_linkHeaderLength, ipv6, take);
        m_list.EndBuffer();
        return;
    }
    // The packets pass through a small ring: each one's index slot is fetched as it enters, its row
    // halfway, and it is taken as it leaves, in order.
    struct Held {
        const BYTE* ip;
        DWORD captured;
        const BYTE* record;
        CTrafficList::Ahead ahead;
    };
    constexpr std::size_t kRing = 32;      // a power of two: packets between the slot's fetch and the take
    constexpr std::size_t kSlotToRow = 16; // packets between the slot's fetch and the row's
    Held ring[kRing];
    std::size_t in = 0, out = 0;
    auto takeHeld = [&](const Held& h) {
        stampOf(h.record);
        m_list.ProcessPacket(h.ip, h.captured, h.ahead);
    };
    capture_records::Walk(m_buffer.get(), received, m_linkHeaderLength, ipv6,
                          [&](const BYTE* ip, DWORD captured, const BYTE* record) {
                              Held& entering = ring[in++ % kRing];
                              entering = {ip, captured, record, {}};
                              m_list.FetchSlot(ip, captured, &entering.ahead);
                              if (in - out > kSlotToRow)
                                  m_list.FetchRow(ring[(in - kSlotToRow - 1) % kRing].ahead);
                              if (in - out == kRing)
                                  takeHeld(ring[out++ % kRing]);
                          });
    while (out < in)
        takeHeld(ring[out++ % kRing]);
    m_list.EndBuffer();
}

int CPacketCapture::StartCapture(const char* adapterName) {
    m_fault.clear();
    m_drops = 0;
    m_liveDrops = 0;
    if (OpenCaptureAdapter(adapterName) != 0)
        return 1;
    if (!CreateSink()) {
        Fail("Thread  creation failed!"); // the thread would have nowhere to hand its buffers
        ReleaseAdapter();
        return 1;
    }
    m_list.captureStartTime = m_list.Now();
    m_list.bytesAtLastRefresh = 0;
    m_list.packetCounter = 0;
    m_list.byteCounter = 0;

    // This thread is told through its queue when the capture thread ends: make sure it has one.
    MSG msg;
    ::PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE);
    m_run = 1;
    m_started = true;
    // Created suspended, so that the log is open before the thread first looks at it.
    m_thread = ::CreateThread(nullptr, 0, &CPacketCapture::ThreadEntry, this, CREATE_SUSPENDED, &m_threadId);
    if (!m_thread) {
        Fail("Thread  creation failed!");
        return 1; // the run flag stays set and the adapter open: StopCapture releases them
    }
    ::SetThreadPriority(m_thread, THREAD_PRIORITY_HIGHEST);
    m_list.log.OpenLog("a+");
    ::ResumeThread(m_thread);
    return 0;
}

bool CPacketCapture::SetFilter(const std::string& expression, std::string* error) {
    char text[kErrorTextSize] = "";
    if (!expression.empty() && LoadDriver() &&
        (!m_driver->checkFilter ||
         !m_driver->checkFilter(m_run.load() ? m_adapter : nullptr, expression.c_str(), text, sizeof text))) {
        *error = *text ? text : "this driver has no filters";
        return false;
    }
    std::lock_guard hold(m_filterLock);
    m_filter = expression;
    m_filterChanged = true;
    return true;
}

DWORD CPacketCapture::ThreadEntry(LPVOID self) {
    return static_cast<CPacketCapture*>(self)->CaptureThread();
}

DWORD CPacketCapture::CaptureThread() {
    platform::NameCurrentThread("capture");
    while (m_run.load()) {
        if (m_filterChanged.load(std::memory_order_acquire)) {
            // The adapter is this thread's while it runs; the expression was checked when it was set.
            std::lock_guard hold(m_filterLock);
            m_filterChanged = false;
            if (m_driver->setFilter)
                m_driver->setFilter(m_adapter, m_filter.c_str(), nullptr, 0);
        }
        if (m_driver->receivePacket(m_adapter, m_packet, TRUE)) {
            if (DWORD received = m_packet->ulBytesReceived)
                ::SendMessageA(m_sink, kTakeBuffer, received, 0);
        } else {
            ::Sleep(10); // a receive that keeps failing (an interface gone) must not spin
        }
        if (m_list.refreshRequest.load()) {
            // The driver's counts are asked by the thread that receives.
            bpf_stat stats{};
            if (m_driver->getStats && m_driver->getStats(m_adapter, &stats))
                m_liveDrops = stats.bs_drop;
            ::SendMessageA(m_sink, kRefresh, 0, 0);
        }
    }
    if (DWORD waiter = m_waiter.exchange(kThreadLeaving))
        ::PostThreadMessageA(waiter, CaptureEndedMessage(), 0, 0);
    return 0;
}

void CPacketCapture::EndCaptureThread() {
    if (!m_run.load())
        return;
    // Cleared first: the thread then takes no buffer after the one it may be sending now.
    m_run = 0;
    if (!m_thread)
        return;
    // The queue the capture thread's word arrives in; the send it waits in is handled here too.
    MSG msg;
    ::PeekMessageA(&msg, 0, 0, 0, PM_NOREMOVE);
    const UINT ended = CaptureEndedMessage();
    DWORD none = 0;
    if (m_waiter.compare_exchange_strong(none, ::GetCurrentThreadId())) {
        // The thread may be sending to this thread's windows: handle that while waiting for it to end. It
        // says when it leaves. Its word can come before its handle is signalled: once the word is here,
        // only wait.
        while (::WaitForSingleObject(m_thread, 0) == WAIT_TIMEOUT) {
            if (::GetMessageA(&msg, 0, ended, ended) > 0 && msg.message == ended) {
                ::WaitForSingleObject(m_thread, INFINITE);
                break;
            }
        }
    } else {
        ::WaitForSingleObject(m_thread, INFINITE); // it has left its loop and sends nothing more
    }
    while (::PeekMessageA(&msg, 0, ended, ended, PM_REMOVE)) {
    }
    ::CloseHandle(m_thread);
    m_thread = 0;
    m_waiter = 0;
}

void CPacketCapture::StopCapture() {
    if (m_started) {
        EndCaptureThread();
        m_fault = ReplayFault();
        m_drops = KernelDrops();
        m_started = false;
        DestroySink();
        m_list.ClearRows();
        ReleaseAdapter();
        m_list.log.CloseLog();
    }
    m_list.packetCounter = 0;
    m_list.byteCounter = 0;
}

std::string CPacketCapture::ReplayFault() const {
    if (!m_adapter || !m_driver->getReplayFault)
        return m_fault;
    char text[512] = ""; // the capture library's own text (up to 256) and how far the replay came
    return m_driver->getReplayFault(m_adapter, text, sizeof text) ? std::string(text) : std::string();
}

std::uint64_t CPacketCapture::KernelDrops() const {
    if (m_thread)
        return m_liveDrops.load();
    bpf_stat stats{};
    if (!m_adapter || !m_driver->getStats || !m_driver->getStats(m_adapter, &stats))
        return m_drops;
    return stats.bs_drop;
}

bool CPacketCapture::ReplayFinished() const {
    return m_adapter && m_driver->isEndOfCapture && m_driver->isEndOfCapture(m_adapter);
}
