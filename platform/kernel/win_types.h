// Basic Windows types and helper macros as the program sees them. Handles are 32-bit values so that record
// layouts keep their Windows sizes; WPARAM/LPARAM/LRESULT are pointer-sized because they carry pointers.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using BOOL = std::int32_t;
using UINT_PTR = std::uintptr_t;
using INT_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HRESULT = std::int32_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPTSTR = char*;
using LPCTSTR = const char*;
using TCHAR = char;
using LPVOID = void*;
using LPCVOID = const void*;
using PVOID = void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;
using ATOM = WORD;
using COLORREF = DWORD;

using HANDLE = std::uint32_t;
using HWND = std::uint32_t;
using HMENU = std::uint32_t;
using HICON = std::uint32_t;
using HCURSOR = std::uint32_t;
using HBRUSH = std::uint32_t;
using HDC = std::uint32_t;
using HFONT = std::uint32_t;
using HBITMAP = std::uint32_t;
using HINSTANCE = std::uint32_t;
using HMODULE = std::uint32_t;
using HKEY = std::uint32_t;
using HGLOBAL = std::uint32_t;
using HRSRC = std::uint32_t;
using HACCEL = std::uint32_t;
using FARPROC = void (*)();

#ifndef TRUE
// Only TRUE is tested, so a header that defines it earlier has to define FALSE too.
#define TRUE 1
#define FALSE 0
#endif
#ifndef NULL
#define NULL 0
#endif

// All bits set rather than zero, so a test for zero does not catch it.
constexpr HANDLE INVALID_HANDLE_VALUE = 0xFFFFFFFFu;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// The cast keeps the bit pattern; the set top bit makes the value negative, which is what FAILED
// tests.
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

struct POINT {
    LONG x;
    LONG y;
};
struct SIZE {
    LONG cx;
    LONG cy;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;
using LPCRECT = const RECT*;
using LPPOINT = POINT*;
// Four 32-bit LONGs without padding; a LONG of 64 bits would break the Windows layout and stop the
// build here.
static_assert(sizeof(RECT) == 16);

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

// Contains a pointer, so its size follows the platform: 24 bytes with 8-byte pointers, against 12
// on 32-bit Windows.
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Takes a pointer-sized argument so that a WPARAM or LPARAM can be passed whole: 0x12345678 gives
// 0x5678 here and 0x1234 from HIWORD.
constexpr WORD LOWORD(std::uintptr_t v) {
    return static_cast<WORD>(v & 0xFFFF);
}
// Bits above 31 are masked off. The result is unsigned, so a packed -1 reads as 65535 until it is
// cast to SHORT.
constexpr WORD HIWORD(std::uintptr_t v) {
    return static_cast<WORD>((v >> 16) & 0xFFFF);
}
constexpr BYTE LOBYTE(std::uintptr_t v) {
    return static_cast<BYTE>(v & 0xFF);
}
constexpr BYTE HIBYTE(std::uintptr_t v) {
    return static_cast<BYTE>((v >> 8) & 0xFF);
}
// The high word is widened before the shift; as a WORD it would be promoted to a signed int, and
// 0x8000 or more would run into the sign bit.
constexpr DWORD MAKELONG(WORD lo, WORD hi) {
    return static_cast<DWORD>(lo) | (static_cast<DWORD>(hi) << 16);
}
// The low byte comes first: MAKEWORD(5, 1) is 0x0105.
constexpr WORD MAKEWORD(BYTE lo, BYTE hi) {
    return static_cast<WORD>(lo | (hi << 8));
}
// The unsigned DWORD is zero-extended where LPARAM has 64 bits, so a high word of 0x8000 or more
// does not make the result negative there.
constexpr LPARAM MAKELPARAM(WORD lo, WORD hi) {
    return static_cast<LPARAM>(MAKELONG(lo, hi));
}
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi) {
    return static_cast<WPARAM>(MAKELONG(lo, hi));
}
// The sign alone decides, so S_FALSE, which is 1, counts as success.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Resource names: small integers travel in the pointer, as on Windows.
inline LPCSTR MAKEINTRESOURCEA(std::uintptr_t id) {
    // The mask keeps the result below 0x10000, the range IS_INTRESOURCE recognizes. Such a pointer
    // carries a number and must not be dereferenced.
    return reinterpret_cast<LPCSTR>(id & 0xFFFF);
}
#define MAKEINTRESOURCE MAKEINTRESOURCEA
// Looks at the pointer's value without reading through it. Null passes too, so a caller that
// treats null differently has to test for it first.
inline bool IS_INTRESOURCE(LPCSTR p) {
    return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0;
}

// TCHAR is char here, so literals need no wide prefix and pass through unchanged.
#define _T(x) x
#define TEXT(x) x
#define WINAPI
#define CALLBACK
#define APIENTRY
