// The framework's 8-bit string.
#pragma once

#include "platform/kernel/win_types.h"

#include <string>

// Wraps a std::string in the int-based interface the framework uses and converts freely to and
// from C strings. Where the inline members take a C string, null counts as empty. The object owns
// its text; pointers from GetString, GetBuffer or the conversion operator stay good only until the
// string is changed or destroyed.
class CString {
public:
    CString() = default;
    CString(const char* s) : s_(s ? s : "") {}
    // Copies exactly length bytes, zero bytes included, so s must have that many readable.
    CString(const char* s, int length) : s_(s ? std::string(s, static_cast<std::size_t>(length)) : "") {}
    CString(const std::string& s) : s_(s) {}
    // A repeat count of zero or less gives an empty string.
    CString(char c, int repeat = 1) : s_(static_cast<std::size_t>(repeat > 0 ? repeat : 0), c) {}

    operator const char*() const { return s_.c_str(); }
    const char* GetString() const { return s_.c_str(); }
    const std::string& str() const { return s_; }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    // The index is not checked; it must lie within the string.
    char GetAt(int i) const { return s_[static_cast<std::size_t>(i)]; }
    void SetAt(int i, char c) { s_[static_cast<std::size_t>(i)] = c; }
    char operator[](int i) const { return GetAt(i); }

    CString& operator=(const char* s) {
        s_ = s ? s : "";
        return *this;
    }
    CString& operator+=(const CString& o) {
        s_ += o.s_;
        return *this;
    }
    CString& operator+=(const char* s) {
        s_ += s ? s : "";
        return *this;
    }
    CString& operator+=(char c) {
        s_ += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    // Separate overloads for C strings keep mixed expressions from being ambiguous between the
    // conversions to and from const char*.
    friend CString operator+(const CString& a, const char* b) { return CString(a.s_ + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.s_); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, const char* b) { return a.s_ == (b ? b : ""); }
    friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

    int CompareNoCase(const char* s) const;
    int Find(char c, int start = 0) const;
    int Find(const char* s, int start = 0) const;
    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString& TrimLeft();
    CString& TrimRight();
    CString& Trim();
    // The hidden object pointer counts as argument 1, so the format is argument 2 and its values
    // start at 3.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Direct access: GetBuffer gives room for at least minLength characters; ReleaseBuffer(-1) cuts at the
    // first zero byte.
    char* GetBuffer(int minLength = 0);
    // The string resource of that number; FALSE, leaving the string empty, when there is none.
    BOOL LoadString(UINT id);
    // Call it after writing through GetBuffer to set the length again; it can shorten the string
    // but never lengthen it.
    void ReleaseBuffer(int newLength = -1);

private:
    std::string s_;
};

using CStringA = CString;
