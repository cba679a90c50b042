/*
 * Turns an icon resource into ARGB pictures, one for each size. IconPixmaps finds the resource's
 * bytes, DecodeIconFile walks the directory in them, and DecodeDib decodes one bitmap entry. An
 * entry that cannot be decoded is skipped, so the others still come out; an icon that yields
 * nothing gives an empty vector.
 */
#include "platform/notifier/icon_pixmaps.h"

#include "platform/kernel/resources.h"
#include "platform/user/screen.h"

#include <map>

namespace platform::notifier {
namespace {

// Also bounds the allocation for one picture: 256 * 256 * 4 is 262144 bytes.
constexpr int kMaxSide = 256;

std::uint32_t Le32(const std::uint8_t* p) {
    // The top byte is widened to unsigned first, as shifting it as an int could reach the sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// One image of the file: a BITMAPINFOHEADER, the palette, the colour rows and the 1-bit transparency mask,
// both bottom up, each row padded to 4 bytes; the header's height counts both halves.
bool DecodeDib(std::span<const std::uint8_t> dib, Pixmap* out, int* depth) {
    if (dib.size() < 40 || Le32(dib.data()) < 40)
        return false;
    std::uint32_t headerSize = Le32(dib.data());
    auto width = static_cast<std::int32_t>(Le32(dib.data() + 4));
    auto height = static_cast<std::int32_t>(Le32(dib.data() + 8)) / 2;
    int bits = Le16(dib.data() + 14);
    std::uint32_t compression = Le32(dib.data() + 16);
    std::uint32_t used = Le32(dib.data() + 32);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || compression != 0 ||
        headerSize > dib.size())
        return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return false;
    // A zero count means the full palette, 16 colours at 4 bits; deeper images have none to skip.
    std::size_t colours = bits <= 8 ? (used ? used : (1u << bits)) : 0;
    if (colours > 256)
        return false;
    std::size_t paletteAt = headerSize;
    std::size_t rowsAt = paletteAt + colours * 4;
    // Rounded up to whole 32-bit units: 17 pixels at 24 bits are 51 bytes, stored as 52.
    std::size_t stride = ((static_cast<std::size_t>(width) * bits + 31) / 32) * 4;
    std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    std::size_t maskAt = rowsAt + stride * height;
    // A missing or cut mask is tolerated and the picture treated as having no transparent mask
    // bits; missing colour rows are refused below.
    bool hasMask = maskAt + maskStride * height <= dib.size();
    if (maskAt > dib.size())
        return false;

    out->width = width;
    out->height = height;
    out->argb.assign(static_cast<std::size_t>(width) * height * 4, 0);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = dib.data() + rowsAt + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            std::uint8_t a = 255, r, g, b;
            if (bits == 32) {
                b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2], a = row[x * 4 + 3];
                anyAlpha = anyAlpha || a != 0;
            } else if (bits == 24) {
                b = row[x * 3], g = row[x * 3 + 1], r = row[x * 3 + 2];
            } else {
                std::size_t bit = static_cast<std::size_t>(x) * bits;
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 starts at bit 12,
                // so it is the low half of byte 1, with shift 0.
                unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                // Keeps the read inside a palette shorter than the bit depth allows.
                if (index >= colours)
                    index = 0;
                const std::uint8_t* c = dib.data() + paletteAt + index * 4;
                b = c[0], g = c[1], r = c[2];
            }
            std::uint8_t* px = &out->argb[(static_cast<std::size_t>(y) * width + x) * 4];
            px[0] = a, px[1] = r, px[2] = g, px[3] = b;
        }
    }
    // Without an alpha channel (or one left all zero) the mask says what is transparent.
    if (bits != 32 || !anyAlpha) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = hasMask ? dib.data() + maskAt + maskStride * (height - 1 - y) : nullptr;
            for (int x = 0; x < width; ++x) {
                // A set mask bit means transparent; only the alpha byte is written here, the
                // colours stay.
                bool clear = row && (row[x / 8] >> (7 - x % 8)) & 1;
                out->argb[(static_cast<std::size_t>(y) * width + x) * 4] = clear ? 0 : 255;
            }
        }
    }
    *depth = bits;
    return true;
}

} // namespace

std::vector<Pixmap> DecodeIconFile(std::span<const std::uint8_t> file) {
    // The directory header: a reserved zero, then type 1 for icons, then the entry count.
    if (file.size() < 6 || Le16(file.data()) != 0 || Le16(file.data() + 2) != 1)
        return {};
    std::size_t count = Le16(file.data() + 4);
    std::map<std::pair<int, int>, std::pair<int, Pixmap>> best; // by size: depth and picture
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = 6 + i * 16;
        // Entries are consecutive, so once one runs past the end all later ones do too.
        if (entry + 16 > file.size())
            break;
        std::size_t size = Le32(file.data() + entry + 8), offset = Le32(file.data() + entry + 12);
        // Subtracting after the offset check avoids a sum that could overflow.
        if (offset > file.size() || size > file.size() - offset)
            continue;
        auto image = file.subspan(offset, size);
        static const std::uint8_t kPng[] = {0x89, 'P', 'N', 'G'};
        // DecodeDib reads only bitmaps, so entries holding a PNG are left out.
        if (image.size() >= 4 && std::equal(kPng, kPng + 4, image.begin()))
            continue;
        Pixmap p;
        int depth = 0;
        if (!DecodeDib(image, &p, &depth))
            continue;
        auto key = std::make_pair(p.width, p.height);
        auto it = best.find(key);
        // The deeper picture of a size wins, 32 bits over 8; at equal depth the first one stays.
        if (it == best.end() || it->second.first < depth)
            best[key] = {depth, std::move(p)};
    }
    std::vector<Pixmap> out;
    // The map's order makes the result ascend by width, then height.
    for (auto& [size, entry] : best)
        out.push_back(std::move(entry.second));
    return out;
}

std::vector<Pixmap> IconPixmaps(HICON icon) {
    IconInfo info{};
    if (!icon || !GetIconInfo(icon, &info))
        return {};
    const Resource* r = FindResource(ResourceType::IconGroup, info.resourceId);
    if (!r || !r->data)
        return {};
    // The resource must hold a complete icon file, since the entry offsets count from its first
    // byte.
    return DecodeIconFile(std::span(static_cast<const std::uint8_t*>(r->data), r->size));
}

} // namespace platform::notifier
