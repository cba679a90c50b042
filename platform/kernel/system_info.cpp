// The system's version and ANSI code page, with settings tests can change.
#include "platform/kernel/kernel.h"

#include <atomic>

namespace {

// Reported as a 32-bit system of major version 5, minor 1, build 2600: the low byte is the major version,
// the next the minor, the high word the build.
constexpr DWORD kDefaultVersion = (2600u << 16) | (1u << 8) | 5u;
std::atomic<DWORD> g_version{kDefaultVersion};
std::atomic<UINT> g_codePage{1252};

} // namespace

DWORD GetVersion() {
    return g_version.load();
}

UINT GetACP() {
    return g_codePage.load();
}

BOOL IsDBCSLeadByteEx(UINT codePage, BYTE c) {
    switch (codePage) {
    case 932: // Shift-JIS
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936: // GBK
    case 949: // Unified Hangul
    case 950: // Big5
        return c >= 0x81 && c <= 0xFE;
    default: // single-byte code pages
        return FALSE;
    }
}

BOOL IsDBCSLeadByte(BYTE c) {
    return IsDBCSLeadByteEx(GetACP(), c);
}

namespace platform {

void SetVersionForTesting(DWORD version) {
    g_version = version ? version : kDefaultVersion;
}

void SetAnsiCodePageForTesting(UINT codePage) {
    g_codePage = codePage ? codePage : 1252;
}

} // namespace platform
