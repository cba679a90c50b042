// The capture side of the packet monitor: opens an adapter of the packet driver (packet.dll), runs a capture
// thread that walks the driver's buffers and hands every IPv4 packet without options to the traffic table,
// and serves the table's refresh when the host asks for one. One capture at a time; start and stop come
// from the host's thread, which owns the traffic table's windows and keeps handling messages meanwhile.
#pragma once

#include "monitor/engine/traffic_list.h"
#include "platform/kernel/win_types.h"
#include "platform/net/packet32.h"

#include <atomic>
#include <memory>

class CPacketCapture {
public:
    static constexpr UINT kReceiveBufferSize = 1048576;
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
    // 0, or 1 the adapter did not open, 2 no packet object, 3 no network type.
    int OpenCaptureAdapter(const char* adapterName);
    // 0, or 3 when the network type cannot be read; sets the link header length.
    int ReadLinkHeaderLength();
    DWORD CaptureThread();

    bool IsRunning() const { return m_run.load() != 0; }
    DWORD LinkHeaderLength() const { return m_linkHeaderLength; }
    // Whether a replayed capture has been read to its end and every packet of it handled.
    bool ReplayFinished() const;
    // The driver's last error after the adapter failed to open (0 when it opened).
    DWORD LastOpenError() const { return m_openError; }

private:
    struct Driver;
    static DWORD ThreadEntry(LPVOID self);
    bool LoadDriver();
    void ReleaseAdapter();
    void Fail(const char* text);

    CTrafficList& m_list;
    std::unique_ptr<Driver> m_driver;
    std::atomic<LONG> m_run{0};
    HANDLE m_thread = 0;
    DWORD m_threadId = 0;
    std::atomic<DWORD> m_waiter{0}; // the thread that waits in StopCapture, told when the capture thread ends
    LPADAPTER m_adapter = nullptr;
    LPPACKET m_packet = nullptr;
    std::unique_ptr<BYTE[]> m_buffer;
    DWORD m_linkHeaderLength = 14;
    char m_errorText[kErrorTextSize] = {};
    DWORD m_openError = 0;
};
