/*
 * Writes captured packets to a file as text or raw bytes. LogPacket drives a record: it checks the
 * file size, writes the header lines, picks the range and form of the body from logType and hands
 * it to a dump function. They share m_file, where null means that nothing is being logged, so the
 * dump functions return at once without it. Failures to open, write or flush meet in Fail, which
 * drops the file, warns the user and turns logging off.
 */
#include "monitor/engine/packet_log.h"

#include "monitor/config/protocol_names.h"
#include "platform/user/user.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kHex[] = "0123456789abcdef";

char* PutHex8(char* out, DWORD value) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *out++ = kHex[(value >> shift) & 0xF];
    return out;
}

char* PutHexByte(char* out, BYTE b) {
    *out++ = kHex[b >> 4];
    *out++ = kHex[b & 0xF];
    return out;
}

// The text column shows nul and the control characters \n \r \t \f \b \a \v as spaces, all else as is.
char Shown(BYTE b) {
    switch (b) {
    case 0x00:
    case 0x0A:
    case 0x0D:
    case 0x09:
    case 0x0C:
    case 0x08:
    case 0x07:
    case 0x0B:
        return ' ';
    default:
        return static_cast<char>(b);
    }
}

// An endpoint's address as written before ":port": dotted for IPv4, in brackets for IPv6.
const char* EndpointAddress(const NetAddress& address, char* out) {
    if (address.IsV4())
        return address.Format(out);
    // The address is formatted one place in, leaving room for the opening bracket; with the
    // closing one the text needs two bytes more than Format's own, which the caller's buffers must
    // provide.
    out[0] = '[';
    std::size_t n = std::strlen(address.Format(out + 1));
    out[n + 1] = ']';
    out[n + 2] = '\0';
    return out;
}

} // namespace

void CPacketLog::SetPath(const char* path) {
    std::lock_guard<std::mutex> hold(m_pathLock);
    m_path = path ? path : "";
}

std::string CPacketLog::GetPath() const {
    std::lock_guard<std::mutex> hold(m_pathLock);
    return m_path;
}

std::string CPacketLog::WarningText(const std::string& path) {
    std::string shown = path;
    if (shown.size() > static_cast<std::size_t>(kLongestShownPath)) {
        // Keep both ends: the folder it starts in and the file's own name.
        std::size_t head = (kLongestShownPath - 3) / 2;
        // With the limit at 412, head is 409 / 2 = 204 and tail takes the odd character, 205: 204
        // + 3 + 205 is 412 again.
        std::size_t tail = kLongestShownPath - 3 - head;
        shown = shown.substr(0, head) + "..." + shown.substr(shown.size() - tail);
    }
    char text[kWarningSize];
    std::snprintf(text, sizeof text,
                  "Cannot open log file \"%s\" for writing!\r\nThe logging will be disabled.\r\nYou could "
                  "enable it from the Settings.",
                  shown.c_str());
    return text;
}

void CPacketLog::OpenLog(const char* mode) {
    if (!logging.load())
        return;
    std::string path = GetPath();
    m_file = platform::CrtFile::Open(path.c_str(), mode);
    m_openPath = path;
    if (!m_file)
        Fail(path);
}

// The file goes before the message box opens, so nothing can be written while it is up; the switch
// is cleared after it, and OpenLog then returns without trying.
void CPacketLog::Fail(const std::string& path) {
    m_file.reset(); // nothing more is written after a failed write: what it buffered is lost already
    m_hadFailure = true;
    std::string text = WarningText(path);
    ::MessageBoxA(0, text.c_str(), "Warning", MB_OK | MB_ICONINFORMATION);
    logging = 0;
}

void CPacketLog::CloseLog() {
    if (m_file && !m_file->Flush())
        Fail(m_openPath);
    m_file.reset();
}

void CPacketLog::CheckLogSize() {
    if (m_file && m_file->Tell() > static_cast<std::int64_t>(sizeLimit.load(std::memory_order_relaxed))) {
        CloseLog();
        OpenLog("w+");
    }
}

void CPacketLog::LogPacket(const IpPacket& packet, DWORD n, DWORD h) {
    CheckLogSize();
    if (!m_file)
        return; // the reopen failed: this packet goes unlogged
    WriteRecordHeader(packet);
    DWORD whole = packet.Available(0, n);
    // The test keeps the unsigned n - h from wrapping when the header is longer than the packet.
    // With n = 60 and h = 40 the body is 20 bytes from offset 40, fewer if the capture was cut
    // short.
    DWORD payload = n > h ? packet.Available(h, n - h) : 0;
    const BYTE* payloadStart = packet.data + h;
    // An unknown type, 0 included, falls to the default and gets the hex and text dump of the
    // whole packet; 6 writes the header lines alone.
    switch (logType.load(std::memory_order_relaxed)) {
    case 1:
        DumpRaw(packet.data, whole);
        break;
    case 2:
        DumpHex(packet.data, whole);
        break;
    case 3:
        DumpHexText(payloadStart, payload);
        break;
    case 4:
        DumpRaw(payloadStart, payload);
        break;
    case 5:
        DumpHex(payloadStart, payload);
        break;
    case 6:
        break;
    default:
        DumpHexText(packet.data, whole);
        break;
    }
    if (m_file->Failed())
        Fail(m_openPath);
}

void CPacketLog::WriteRecordHeader(const IpPacket& p) {
    if (!m_file)
        return;
    SYSTEMTIME t{};
    if (m_localTime)
        m_localTime(&t);
    else
        ::GetLocalTime(&t);
    m_file->Printf("\n[%02d:%02d:%02d.%03d - %02d.%02d.%d]\n", t.wHour, t.wMinute, t.wSecond, t.wMilliseconds,
                   t.wDay, t.wMonth, t.wYear);
    m_file->Printf("Proto: %s ", GetProtocolName(p.Protocol()));
    m_file->Printf("len: %u ", static_cast<unsigned>(p.TotalLength()));
    char source[NetAddress::kTextSize + 2], destination[NetAddress::kTextSize + 2];
    m_file->Printf("%s:%d -> %s:%d \n\n", EndpointAddress(p.Source(), source), p.SourcePort(),
                   EndpointAddress(p.Destination(), destination), p.DestinationPort());
}

void CPacketLog::DumpRaw(const BYTE* bytes, DWORD count) {
    if (m_file && count)
        m_file->Write(bytes, count);
}

void CPacketLog::DumpHex(const BYTE* bytes, DWORD count) {
    if (!m_file)
        return;
    char line[8 + 16 * 3 + 2];
    DWORD offset = 0;
    // offset never passes count, so the unsigned difference can't wrap. For 40 bytes the loop
    // writes two lines and leaves offset at 32; the remaining 8 go out below as a shorter line,
    // without padding.
    for (; count - offset >= 16; offset += 16) {
        char* out = PutHex8(line, offset);
        for (int i = 0; i < 16; ++i) {
            *out++ = ' ';
            out = PutHexByte(out, bytes[offset + i]);
        }
        *out++ = '\n';
        m_file->Write(line, static_cast<std::size_t>(out - line));
    }
    if (offset < count) {
        char* out = PutHex8(line, offset);
        *out++ = ' ';
        for (; offset < count; ++offset) {
            out = PutHexByte(out, bytes[offset]);
            *out++ = ' ';
        }
        *out++ = '\n';
        m_file->Write(line, static_cast<std::size_t>(out - line));
    }
}

void CPacketLog::DumpHexText(const BYTE* bytes, DWORD count) {
    if (!m_file)
        return;
    // An exact fit: eight offset digits and a space, 16 times two digits and a space, 16 text
    // characters and the newline make 74. A wider row needs a larger buffer.
    char line[9 + 16 * 3 + 16 + 1];
    for (DWORD offset = 0; offset < count; offset += 16) {
        DWORD k = count - offset < 16 ? count - offset : 16;
        char* out = PutHex8(line, offset);
        *out++ = ' ';
        for (DWORD i = 0; i < 16; ++i) {
            if (i < k) {
                out = PutHexByte(out, bytes[offset + i]);
                *out++ = ' ';
            } else {
                // Missing bytes take the same three places, so the text column starts 57
                // characters in on a short last row too.
                std::memcpy(out, "   ", 3);
                out += 3;
            }
        }
        for (DWORD i = 0; i < k; ++i)
            *out++ = Shown(bytes[offset + i]);
        *out++ = '\n';
        m_file->Write(line, static_cast<std::size_t>(out - line));
    }
}
