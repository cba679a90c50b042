#include "accel/query_name.h"

#include <algorithm>
#include <cstring>

int DecodeQueryName(const BYTE* bytes, int length, char (&name)[kQueryNameSize]) {
    name[0] = '\0';
    if (bytes == nullptr || length <= 0 || bytes[0] == 0)
        return 0;
    constexpr int kLastText = kQueryNameSize - 1; // the terminator always has its place
    int count = 0, in = 0, out = 0;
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
                return count + 1;
            }
        }
        if (out == kLastText) {
            name[out] = '\0';
            return count + 1;
        }
        name[out++] = '.';
        if (in >= length || bytes[in] == 0)
            break;
    }
    name[out - 1] = '\0'; // the last dot
    return count + 1;
}
