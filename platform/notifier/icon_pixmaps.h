// Icon pictures as the desktop's notification area takes them: 32-bit ARGB, bytes in network order.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstdint>
#include <span>
#include <vector>

namespace platform::notifier {

struct Pixmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb; // width * height * 4 bytes: A, R, G, B for each pixel, rows top down
};

// The images of an icon file, one for each size (the deepest colour wins). Images stored as PNG are left out;
// a damaged image is skipped, never read past its end.
std::vector<Pixmap> DecodeIconFile(std::span<const std::uint8_t> file);

// The images of an icon loaded from the resources; empty for a system icon or an unknown handle.
std::vector<Pixmap> IconPixmaps(HICON icon);

} // namespace platform::notifier
