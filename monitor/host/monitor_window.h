// The monitor's window: a frame with the traffic table's list view (eight report columns) and the counter
// line under it, on the host's thread. It asks the engine for a refresh once a second and ends the
// message loop when the capture should end: a replay read to its end, the duration passed, or a close
// (which signals turn into).
#pragma once

#include "monitor/engine/packet_capture.h"
#include "monitor/engine/traffic_list.h"
#include "platform/kernel/win_types.h"

#include <cstdio>
#include <string>

class CMonitorWindow {
public:
    static constexpr const char* kClassName = "RavelinkMonitor";
    static constexpr const char* kTitle = "Ravelink Packet Monitor";
    static constexpr const char* kHeadings[CTrafficList::kColumns] = {
        "Source", "Src port", "Destination", "Dst port", "Protocol", "Bytes", "Since refresh", "Bytes/s"};

    CMonitorWindow(CTrafficList& list, CPacketCapture& capture);
    ~CMonitorWindow();

    CMonitorWindow(const CMonitorWindow&) = delete;
    CMonitorWindow& operator=(const CMonitorWindow&) = delete;

    // Creates the frame and its two children on the calling thread, shown or not; false when it cannot.
    bool Create(bool visible);
    HWND Frame() const { return m_frame; }
    HWND ListView() const { return m_listView; }
    HWND Counter() const { return m_counter; }

    // End the loop after this long (0: never), and when a replay has been read to its end.
    void SetDuration(DWORD milliseconds) { m_durationMs = milliseconds; }
    // Handles messages until the capture should end; the exit code of the quit message.
    int RunMessageLoop();

    // The table as tab-separated lines: the headings, one line per row in list order, then the counter
    // text. Bytes outside printable ASCII, tabs and backslashes in cells are written as \DDD.
    void PrintTable(std::FILE* out) const;
    std::string CellText(int row, int column) const;
    std::string CounterText() const;

private:
    static LRESULT FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    enum Timer : UINT_PTR { kRefreshTimer = 1, kEndTimer = 2, kReplayTimer = 3 };

    CTrafficList& m_list;
    CPacketCapture& m_capture;
    HWND m_frame = 0;
    HWND m_listView = 0;
    HWND m_counter = 0;
    DWORD m_durationMs = 0;
};
