#include "platform/framework/cstring.h"

#include "platform/user/user.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

int CString::Compare(const char* s) const {
    return std::strcmp(s_.c_str(), s ? s : "");
}
int CString::CompareNoCase(const char* s) const {
    return strcasecmp(s_.c_str(), s ? s : "");
}

int CString::Find(char c, int start) const {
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

int CString::ReverseFind(char c) const {
    auto p = s_.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString CString::Left(int n) const {
    return CString(s_.substr(0, static_cast<std::size_t>(std::max(0, n))));
}

CString CString::Right(int n) const {
    std::size_t k = std::min(s_.size(), static_cast<std::size_t>(std::max(0, n)));
    return CString(s_.substr(s_.size() - k));
}

CString CString::Mid(int first) const {
    std::size_t f = std::min(s_.size(), static_cast<std::size_t>(std::max(0, first)));
    return CString(s_.substr(f));
}

CString CString::Mid(int first, int count) const {
    std::size_t f = std::min(s_.size(), static_cast<std::size_t>(std::max(0, first)));
    return CString(s_.substr(f, static_cast<std::size_t>(std::max(0, count))));
}

CString& CString::MakeUpper() {
    std::transform(s_.begin(), s_.end(), s_.begin(), [](unsigned char c) { return std::toupper(c); });
    return *this;
}

CString& CString::MakeLower() {
    std::transform(s_.begin(), s_.end(), s_.begin(), [](unsigned char c) { return std::tolower(c); });
    return *this;
}

CString& CString::TrimLeft() {
    std::size_t i = 0;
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

int CString::Replace(const char* from, const char* to) {
    if (!from || !*from)
        return 0;
    std::string f(from), t(to ? to : "");
    int count = 0;
    for (std::size_t p = 0; (p = s_.find(f, p)) != std::string::npos; p += t.size(), ++count)
        s_.replace(p, f.size(), t);
    return count;
}

namespace {
std::string VFormat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
} // namespace

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    s_ = VFormat(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    s_ += VFormat(format, args);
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
