/*
 * Converts decimal text in one forward pass over white space, sign and digits, accumulating in 64
 * bits so that a value too large for 32 is noticed before it can wrap.
 */
#include "platform/kernel/number_text.h"

#include <cstdint>

namespace platform {

DWORD ParseUnsignedDecimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    std::uint64_t value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        // From the cap, one more digit gives at most 42949672959, so the 64-bit value cannot
        // overflow however long the text is.
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull; // keep scanning without growing
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    DWORD result = static_cast<DWORD>(value);
    return negative ? 0u - result : result;
}

} // namespace platform
