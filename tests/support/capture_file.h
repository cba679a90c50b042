// Capture files (pcap or pcapng) of frames the caller builds, for tests and benchmarks that replay them:
// written to a file as they are added, or kept in memory for a test that cuts or joins files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

enum class CaptureFormat { Pcap, PcapNg };
constexpr std::uint32_t kCaptureEthernet = 1;

// The start of a file in this machine's byte order: the pcap header with microsecond times, or a pcapng
// section header (28 bytes) and one interface description.
inline void AppendCaptureHeader(std::vector<std::uint8_t>& out, CaptureFormat format,
                                std::uint32_t linkType = kCaptureEthernet, std::uint32_t snapLength = 65535) {
    auto put16 = [&](std::uint16_t v) {
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 2);
    };
    auto put32 = [&](std::uint32_t v) {
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4);
    };
    if (format == CaptureFormat::Pcap) {
        put32(0xA1B2C3D4u);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(snapLength);
        put32(linkType);
        return;
    }
    put32(0x0A0D0D0Au); // section header block
    put32(28);
    put32(0x1A2B3C4Du);
    put16(1);
    put16(0);
    put32(0xFFFFFFFFu); // section length unknown
    put32(0xFFFFFFFFu);
    put32(28);
    put32(1); // interface description block
    put32(20);
    put16(static_cast<std::uint16_t>(linkType));
    put16(0);
    put32(snapLength);
    put32(20);
}

// One frame captured at `microseconds`; `wireLength` (0: the frame's size) is its length on the wire when the
// capture cut it.
inline void AppendCaptureRecord(std::vector<std::uint8_t>& out, CaptureFormat format,
                                const std::uint8_t* frame, std::uint32_t size, std::uint64_t microseconds,
                                std::uint32_t wireLength = 0) {
    auto put32 = [&](std::uint32_t v) {
        out.insert(out.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4);
    };
    const std::uint32_t original = wireLength ? wireLength : size;
    if (format == CaptureFormat::Pcap) {
        put32(static_cast<std::uint32_t>(microseconds / 1000000));
        put32(static_cast<std::uint32_t>(microseconds % 1000000));
        put32(size);
        put32(original);
        out.insert(out.end(), frame, frame + size);
        return;
    }
    const std::uint32_t padded = (size + 3) & ~3u;
    const std::uint32_t total = 32 + padded;
    put32(6); // enhanced packet block
    put32(total);
    put32(0);
    put32(static_cast<std::uint32_t>(microseconds >> 32));
    put32(static_cast<std::uint32_t>(microseconds));
    put32(size);
    put32(original);
    out.insert(out.end(), frame, frame + size);
    out.insert(out.end(), padded - size, 0);
    put32(total);
}

class CaptureFileWriter {
public:
    using Format = CaptureFormat;
    static constexpr std::uint32_t kEthernet = kCaptureEthernet;

    CaptureFileWriter(const std::string& path, Format format, std::uint32_t linkType = kEthernet,
                      std::uint32_t snapLength = 65535)
        : format_(format) {
        out_ = std::fopen(path.c_str(), "wb");
        if (!out_)
            throw std::runtime_error("cannot write " + path);
        AppendCaptureHeader(pending_, format, linkType, snapLength);
    }
    ~CaptureFileWriter() {
        if (out_) {
            Flush();
            std::fclose(out_);
        }
    }
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    void Add(const std::vector<std::uint8_t>& frame, std::uint64_t microseconds,
             std::uint32_t wireLength = 0) {
        Add(frame.data(), static_cast<std::uint32_t>(frame.size()), microseconds, wireLength);
    }
    void Add(const std::uint8_t* frame, std::uint32_t size, std::uint64_t microseconds,
             std::uint32_t wireLength = 0) {
        AppendCaptureRecord(pending_, format_, frame, size, microseconds, wireLength);
        if (pending_.size() >= kFlushAt)
            Flush();
    }
    // Writes what is buffered; false when the file could not take it.
    bool Flush() {
        bool ok = std::fwrite(pending_.data(), 1, pending_.size(), out_) == pending_.size();
        pending_.clear();
        return ok && std::fflush(out_) == 0;
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;

    Format format_;
    std::FILE* out_ = nullptr;
    std::vector<std::uint8_t> pending_;
};

} // namespace test_support
