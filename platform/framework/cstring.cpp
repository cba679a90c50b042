/*
 * Implements the string's searching, slicing, trimming, formatting and resource loading on top of
 * std::string. Positions and lengths are int, as callers expect, and are checked or clamped before
 * they become unsigned, so a negative value never turns into a huge one. Searches report failure
 * as -1, and the slicing methods return new strings, while trimming changes the string in place
 * and returns it for chaining.
 */
#include "platform/framework/cstring.h"

#include "platform/user/user.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

int CString::CompareNoCase(const char* s) const {
    return strcasecmp(s_.c_str(), s ? s : "");
}

int CString::Find(char c, int start) const {
    // A start equal to the length is allowed and simply finds no character; beyond that, or below
    // zero, the answer is -1.
    if (start < 0 || static_cast<std::size_t>(start) > s_.size())
        return -1;
    auto p = s_.find(c, static_cast<std::size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* s, int start) const {
    if (!s || start < 0 || static_cast<std::size_t>(start) > s_.size())
        return -1;
    auto p = s_.find(s, static_cast<std::size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString CString::Left(int n) const {
    return CString(s_.substr(0, static_cast<std::size_t>(std::max(0, n))));
}

CString CString::Right(int n) const {
    // Asking for more than there is gives the whole string; Right(2) of "abc" skips one character
    // and gives "bc".
    std::size_t k = std::min(s_.size(), static_cast<std::size_t>(std::max(0, n)));
    return CString(s_.substr(s_.size() - k));
}

CString CString::Mid(int first) const {
    // Clamped because substr throws when the start lies past the end; Mid(5) of "abc" gives an
    // empty string.
    std::size_t f = std::min(s_.size(), static_cast<std::size_t>(std::max(0, first)));
    return CString(s_.substr(f));
}

CString CString::Mid(int first, int count) const {
    std::size_t f = std::min(s_.size(), static_cast<std::size_t>(std::max(0, first)));
    return CString(s_.substr(f, static_cast<std::size_t>(std::max(0, count))));
}

CString& CString::TrimLeft() {
    std::size_t i = 0;
    // isspace is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    while (i < s_.size() && std::isspace(static_cast<unsigned char>(s_[i])))
        ++i;
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back())))
        s_.pop_back();
    return *this;
}

CString& CString::Trim() {
    return TrimRight().TrimLeft();
}

namespace {
std::string VFormat(const char* format, va_list args) {
    va_list copy;
    // The first pass only measures and uses up its argument list, so it works on a copy and leaves
    // args for the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One extra byte for the terminating zero that vsnprintf writes; the resize below removes it
    // again.
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
} // namespace

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is complete before the old text is replaced, so an argument may point into this
    // same string.
    s_ = VFormat(format, args);
    va_end(args);
}

char* CString::GetBuffer(int minLength) {
    if (minLength > 0 && s_.size() < static_cast<std::size_t>(minLength))
        s_.resize(static_cast<std::size_t>(minLength), '\0');
    return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0)
        s_.resize(std::strlen(s_.c_str()));
    else
        s_.resize(std::min(s_.size(), static_cast<std::size_t>(newLength)));
}

BOOL CString::LoadString(UINT id) {
    char buffer[4096];
    int n = ::LoadStringA(0, id, buffer, sizeof(buffer));
    s_.assign(buffer, static_cast<std::size_t>(n));
    return n > 0 ? TRUE : FALSE;
}
