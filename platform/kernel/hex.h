// Hexadecimal digits as the platform's text formats write them: percent escapes, hive dumps.
#pragma once

namespace platform {

// The value of one hex digit, either case; -1 for any other character.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform
