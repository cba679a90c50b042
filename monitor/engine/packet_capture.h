// The capture side of the packet monitor: opens an adapter of the packet driver (packet.dll), runs a capture
// thread that receives the driver's buffers and has every IPv4 packet without options handed to the traffic
// table, and has the table refreshed when the host asks for it. One capture at a time; start and stop come
// from the host's thread, which owns the traffic table's windows and keeps handling messages meanwhile.
//
// The capture thread sends each received buffer to a window of the host's thread, where the records are
// walked and the table updates its windows: a cross-thread send per buffer instead of several per packet,
// each of which would cost two hand-overs between the threads. The capture thread waits in that send, so
// the table is still touched by one thread at a time and a buffer is done before the next receive.
#pragma once

#include "monitor/engine/traffic_list.h"
#include "platform/kernel/win_types.h"
#include "platform/net/packet32.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CPacketCapture {
public:
    static constexpr UINT kReceiveBufferSize = 1048576;
    // From this many rows on, a buffer's walk fetches each packet's slot and row ahead of taking it.
    static constexpr std::size_t kLookAheadRows = 4096;
    static constexpr int kDriverBufferSize = 2097152;
    static constexpr int kReadTimeout = 1000; // milliseconds
    static constexpr int kErrorTextSize = 300;

    explicit CPacketCapture(CTrafficList& list);
    virtual ~CPacketCapture(); // stops a capture that still runs

    CPacketCapture(const CPacketCapture&) = delete;
    CPacketCapture& operator=(const CPacketCapture&) = delete;

    // 0 when the capture runs, 1 when it did not start (reported in a message box).
    int StartCapture(const char* adapterName);
    // Ends the capture thread by waiting for it while handling the messages sent to this thread, then
    // clears the rows, releases the adapter and closes the log. Resets the counters in every case.
    void StopCapture();
    // Only the first part of StopCapture: the capture thread ends, and the buffer it was handing over is
    // taken (counted, tabled and logged) meanwhile, so that the table holds every packet the log holds.
    // The rows, the counters, the adapter and the log stay until StopCapture, which must follow.
    void EndCaptureThread();
    // 0, or 1 the adapter did not open, 2 no packet object, 3 no network type.
    int OpenCaptureAdapter(const char* adapterName);
    // 0, or 3 when the network type cannot be read; sets the link header length.
    int ReadLinkHeaderLength();
    DWORD CaptureThread();
    // The host's thread's side of the capture thread's sends: walks `received` bytes of the receive buffer
    // into the traffic table.
    void TakeBuffer(DWORD received);

    // The capture filter in libpcap's language ("" for none): checked for the running adapter's link layer
    // (an Ethernet one while stopped), then applied from the next start on, and by a running capture from
    // its next receive on, its rows kept. False with the driver's word, the filter in force staying.
    // Host's thread.
    bool SetFilter(const std::string& expression, std::string* error);
    std::string Filter() const {
        std::lock_guard hold(m_filterLock);
        return m_filter;
    }

    // A replay paced by its capture times instead of read at full speed; set before a start.
    bool realtime = false;

    bool IsRunning() const { return m_run.load() != 0; }
    DWORD LinkHeaderLength() const { return m_linkHeaderLength; }
    // Whether a replayed capture has been read to its end and every packet of it handled.
    bool ReplayFinished() const;
    // The driver's last error after the adapter failed to open (0 when it opened).
    DWORD LastOpenError() const { return m_openError; }
    // What was wrong with the replayed capture when it broke off at a damaged record, or empty; kept after
    // the stop until the next start. Host's thread.
    std::string ReplayFault() const;
    // Packets the kernel dropped from a live capture because its buffer was full: the driver's count, read
    // by the capture thread at each refresh while it runs, then from the adapter, and kept after the stop
    // until the next start. 0 for a replay and where the driver cannot say. Host's thread.
    std::uint64_t KernelDrops() const;

private:
    struct Driver;
    static DWORD ThreadEntry(LPVOID self);
    static LRESULT SinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool CreateSink();
    void DestroySink();
    bool LoadDriver();
    void ReleaseAdapter();
    void Fail(const char* text);

    CTrafficList& m_list;
    std::unique_ptr<Driver> m_driver;
    std::atomic<LONG> m_run{0};
    bool m_started = false; // host's thread: a capture was started and StopCapture has not released it
    HANDLE m_thread = 0;
    DWORD m_threadId = 0;
    // The thread that waits in StopCapture, told when the capture thread ends; kThreadLeaving once the
    // capture thread has left its loop without anyone to tell.
    static constexpr DWORD kThreadLeaving = 0xFFFFFFFF;
    std::atomic<DWORD> m_waiter{0};
    HWND m_sink = 0; // on the host's thread: receives the capture thread's buffers and refresh requests
    LPADAPTER m_adapter = nullptr;
    LPPACKET m_packet = nullptr;
    std::unique_ptr<BYTE[]> m_buffer;
    DWORD m_linkHeaderLength = 14;
    char m_errorText[kErrorTextSize] = {};
    DWORD m_openError = 0;
    std::string m_fault;       // the replay's fault as the adapter said it before its release
    std::uint64_t m_drops = 0; // the kernel's drops as the adapter said them before its release
    std::atomic<std::uint64_t> m_liveDrops{0}; // as the capture thread last read them
    mutable std::mutex m_filterLock;           // the filter, set by the host, applied by the capture thread
    std::string m_filter;
    std::atomic<bool> m_filterChanged{false};
};
