// Writes capture files (pcap or pcapng) of frames the caller builds, for tests and benchmarks that replay
// them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

class CaptureFileWriter {
public:
    enum class Format { Pcap, PcapNg };
    static constexpr std::uint32_t kEthernet = 1;

    CaptureFileWriter(const std::string& path, Format format, std::uint32_t linkType = kEthernet,
                      std::uint32_t snapLength = 65535)
        : format_(format) {
        out_ = std::fopen(path.c_str(), "wb");
        if (!out_)
            throw std::runtime_error("cannot write " + path);
        std::setvbuf(out_, nullptr, _IOFBF, 1 << 20);
        if (format == Format::Pcap) {
            Put32(0xA1B2C3D4u); // microseconds, this machine's byte order
            Put16(2);
            Put16(4);
            Put32(0);
            Put32(0);
            Put32(snapLength);
            Put32(linkType);
        } else {
            Put32(0x0A0D0D0Au); // section header block
            Put32(28);
            Put32(0x1A2B3C4Du);
            Put16(1);
            Put16(0);
            Put32(0xFFFFFFFFu); // section length unknown
            Put32(0xFFFFFFFFu);
            Put32(28);
            Put32(1); // interface description block
            Put32(20);
            Put16(static_cast<std::uint16_t>(linkType));
            Put16(0);
            Put32(snapLength);
            Put32(20);
        }
    }
    ~CaptureFileWriter() {
        if (out_)
            std::fclose(out_);
    }
    CaptureFileWriter(const CaptureFileWriter&) = delete;
    CaptureFileWriter& operator=(const CaptureFileWriter&) = delete;

    // One frame; `wireLength` (0: the frame's size) is its length on the wire when the capture cut it.
    void Add(const std::vector<std::uint8_t>& frame, std::uint64_t microseconds,
             std::uint32_t wireLength = 0) {
        Add(frame.data(), static_cast<std::uint32_t>(frame.size()), microseconds, wireLength);
    }
    void Add(const std::uint8_t* frame, std::uint32_t size, std::uint64_t microseconds,
             std::uint32_t wireLength = 0) {
        std::uint32_t original = wireLength ? wireLength : size;
        if (format_ == Format::Pcap) {
            Put32(static_cast<std::uint32_t>(microseconds / 1000000));
            Put32(static_cast<std::uint32_t>(microseconds % 1000000));
            Put32(size);
            Put32(original);
            std::fwrite(frame, 1, size, out_);
        } else {
            std::uint32_t padded = (size + 3) & ~3u;
            std::uint32_t total = 32 + padded;
            Put32(6); // enhanced packet block
            Put32(total);
            Put32(0);
            Put32(static_cast<std::uint32_t>(microseconds >> 32));
            Put32(static_cast<std::uint32_t>(microseconds));
            Put32(size);
            Put32(original);
            std::fwrite(frame, 1, size, out_);
            static const std::uint8_t zeros[4] = {};
            std::fwrite(zeros, 1, padded - size, out_);
            Put32(total);
        }
    }

private:
    void Put16(std::uint16_t v) { std::fwrite(&v, 2, 1, out_); }
    void Put32(std::uint32_t v) { std::fwrite(&v, 4, 1, out_); }

    Format format_;
    std::FILE* out_ = nullptr;
};

} // namespace test_support
