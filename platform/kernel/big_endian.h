// Numbers in network byte order (big-endian) read from and written to bytes, whatever the machine's own
// order and alignment: the one way packet and file parsers read a header's fields.
#pragma once

#include <cstdint>

namespace platform {

constexpr std::uint16_t LoadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

constexpr std::uint32_t LoadBe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Writes the low 16 bits of v.
constexpr void StoreBe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

constexpr void StoreBe32(std::uint8_t* p, std::uint32_t v) {
    StoreBe16(p, v >> 16);
    StoreBe16(p + 2, v & 0xFFFF);
}

} // namespace platform
