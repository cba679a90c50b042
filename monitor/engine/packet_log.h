// The packet log: every packet the traffic table takes, written as a record of header lines and a body in
// the configured form (raw bytes, a hex dump, or a hex dump with a text column, of the whole packet or its
// payload). The file is opened when a capture starts, emptied and begun again when it grows past the size
// limit, and closed when the capture stops.
//
// Threads: the host's thread opens the file before the capture thread starts and closes it after that thread
// has ended; in between the file belongs to the capture thread (records, the size check's reopen). The
// configuration is atomic, and the path locked, so the host may change either at any time; a change of path
// or switch reaches the file at its next open.
#pragma once

#include "monitor/engine/ip_packet.h"
#include "platform/kernel/crt_file.h"
#include "platform/kernel/win_types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CPacketLog {
public:
    static constexpr int kWarningSize = 520;
    // The warning's fixed text takes 107 characters of its buffer; longer paths are shown shortened.
    static constexpr int kLongestShownPath = kWarningSize - 107 - 1;

    // The configuration a host supplies. The log type is read for every record; the path and the switch
    // take effect at the next open. The engine clears the switch when the file cannot be opened.
    std::atomic<LONG> logging{0};
    std::atomic<LONG> logType{0};
    std::atomic<LONG> sizeLimit{0x7FFFFFFF};
    void SetPath(const char* path);
    std::string GetPath() const;

    // With the switch on, opens the path with the mode ("a+" at the start of a capture, "w+" to empty it);
    // a file that cannot be opened is reported in a message box and switches logging off.
    void OpenLog(const char* mode);
    // Closes the file; a write that fails as it is flushed is reported as a failed open is.
    void CloseLog();
    bool IsOpen() const { return m_file != nullptr; }
    // Past the size limit, the file is closed and opened again empty.
    void CheckLogSize();
    // One record: the size check, the header lines, then the body of the current log type: the whole
    // packet (n bytes) or its payload (n - h bytes from h bytes in). Bytes the capture did not hold are left
    // out of the body. A write that fails (a full disk) closes the file, is reported as a failed open is,
    // once, and switches logging off.
    void LogPacket(const IpPacket& packet, DWORD n, DWORD h);
    // Whether the log could not be opened or written since this object was made; any thread.
    bool HadFailure() const { return m_hadFailure.load(); }

    void WriteRecordHeader(const IpPacket& packet);
    void DumpRaw(const BYTE* bytes, DWORD count);
    void DumpHex(const BYTE* bytes, DWORD count);
    void DumpHexText(const BYTE* bytes, DWORD count);

    // Tests fix the clock of the record headers; null restores the local time.
    void SetLocalTimeSource(void (*source)(SYSTEMTIME*)) { m_localTime = source; }
    // The warning as shown for a path (what the message box gets).
    static std::string WarningText(const std::string& path);

private:
    mutable std::mutex m_pathLock; // the host may set the path while the capture thread reopens the file
    std::string m_path;
    std::unique_ptr<platform::CrtFile> m_file;
    std::string m_openPath; // the path the file was opened with (the host may have set another since)
    std::atomic<bool> m_hadFailure{false};
    void Fail(const std::string& path);
    void (*m_localTime)(SYSTEMTIME*) = nullptr;
};
