#include "accel/query_name.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace {

constexpr int kLastText = kQueryNameSize - 1; // the terminator always has its place

int Result(long long count) {
    return static_cast<int>(std::clamp<long long>(count + 1, INT_MIN, INT_MAX));
}

} // namespace

int DecodeQueryNameByLabel(const BYTE* bytes, int length, char (&name)[kQueryNameSize]) {
    name[0] = '\0';
    if (bytes == nullptr || length <= 0 || bytes[0] == 0)
        return 0;
    long long count = 0;
    int in = 0, out = 0;
    for (;;) {
        const int label = static_cast<signed char>(bytes[in++]);
        count += label + 1;
        if (label > 0) {
            const int copied = std::min({label, length - in, kLastText - out});
            std::memcpy(name + out, bytes + in, static_cast<std::size_t>(copied));
            in += copied;
            out += copied;
            if (copied < label) { // cut short by the input or the buffer
                name[out] = '\0';
                return Result(count);
            }
        }
        if (out == kLastText) {
            name[out] = '\0';
            return Result(count);
        }
        name[out++] = '.';
        if (in >= length || bytes[in] == 0)
            break;
    }
    name[out - 1] = '\0'; // the last dot
    return Result(count);
}

int DecodeQueryName(const BYTE* bytes, int length, char (&name)[kQueryNameSize]) {
    name[0] = '\0';
    if (bytes == nullptr || length <= 0 || bytes[0] == 0)
        return 0;
    int count = 0; // a name that fits the buffer keeps it far from overflowing
    int in = 0, out = 0;
    for (;;) {
        const int label = static_cast<signed char>(bytes[in]);
        const int copied = label > 0 ? label : 0;
        const int next = in + 1 + copied;
        // A name that runs past the input or the buffer is cut: the careful way decodes it from the start.
        if (next >= length || out + copied + 1 > kLastText)
            return DecodeQueryNameByLabel(bytes, length, name);
        count += label + 1;
        if (copied > 0) {
            // Short labels, the usual ones, move as one 16-byte block when both sides have the room; the
            // bytes past the label are overwritten next.
            if (copied <= 16 && in + 17 <= length && out + 16 <= kQueryNameSize)
                std::memcpy(name + out, bytes + in + 1, 16);
            else
                std::memcpy(name + out, bytes + in + 1, static_cast<std::size_t>(copied));
            out += copied;
        }
        name[out++] = '.';
        in = next;
        if (bytes[in] == 0)
            break;
    }
    name[out - 1] = '\0'; // the last dot
    return count + 1;
}
