// Text to number as the C runtime's strtoul does it on a 32-bit system, base 10.
#pragma once

#include "platform/kernel/win_types.h"

namespace platform {

// Leading white space is skipped and an optional sign accepted (a minus negates the result modulo 2^32);
// digits are taken up to the first non-digit, no digits give 0, and a value beyond 32 bits gives
// 4294967295 whatever its sign.
DWORD ParseUnsignedDecimal(const char* text);

} // namespace platform
