// The texts of one list-view row, packed for the model (listview_model.cpp).
//
// Threads: none of its own; the model's lock guards every row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace platform::listview {

// A row's texts by sub-item (missing ones are empty), packed one after another as a length and the
// characters, inside the row while they fit. A big table updating rows in scattered order then finds a text
// in the row's own cache lines, and a row costs one allocation of about 150 bytes instead of a vector of
// strings.
class RowTexts {
public:
    RowTexts() = default;
    RowTexts(const RowTexts&) = delete;
    RowTexts& operator=(const RowTexts&) = delete;
    ~RowTexts() { delete[] heap_; }

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }

    std::string_view operator[](std::size_t i) const {
        if (i >= n_)
            return {};
        const char* p = Data() + Offset(i);
        std::size_t len;
        std::size_t head = ReadLength(p, &len);
        return {p + head, len};
    }

    void Set(std::size_t i, std::string_view text) {
        while (n_ <= i) { // sub-items before a new one are empty
            Reserve(used_ + 1);
            Data()[used_++] = 0;
            ++n_;
        }
        std::size_t at = Offset(i);
        std::size_t oldLen;
        std::size_t oldHead = ReadLength(Data() + at, &oldLen);
        std::size_t newHead = LengthSize(text.size());
        std::size_t oldEnd = at + oldHead + oldLen, newEnd = at + newHead + text.size();
        Reserve(used_ - oldEnd + newEnd);
        char* d = Data();
        std::memmove(d + newEnd, d + oldEnd, used_ - oldEnd);
        WriteLength(d + at, text.size());
        if (!text.empty())
            std::memcpy(d + at + newHead, text.data(), text.size());
        used_ = used_ - oldEnd + newEnd;
    }

    std::vector<std::string> ToVector() const {
        std::vector<std::string> out;
        out.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i)
            out.emplace_back((*this)[i]);
        return out;
    }

private:
    static constexpr std::size_t kInline = 88;
    static constexpr unsigned char kLongLength = 255; // then the length in the next bytes

    static std::size_t LengthSize(std::size_t len) { return len < kLongLength ? 1 : 1 + sizeof(std::size_t); }
    static std::size_t ReadLength(const char* p, std::size_t* len) {
        auto first = static_cast<unsigned char>(p[0]);
        if (first < kLongLength) {
            *len = first;
            return 1;
        }
        std::memcpy(len, p + 1, sizeof(std::size_t));
        return 1 + sizeof(std::size_t);
    }
    static void WriteLength(char* p, std::size_t len) {
        if (len < kLongLength) {
            p[0] = static_cast<char>(len);
            return;
        }
        p[0] = static_cast<char>(kLongLength);
        std::memcpy(p + 1, &len, sizeof(std::size_t));
    }

    const char* Data() const { return heap_ ? heap_ : inline_; }
    char* Data() { return heap_ ? heap_ : inline_; }
    std::size_t Capacity() const { return heap_ ? heapCapacity_ : kInline; }
    std::size_t Offset(std::size_t i) const {
        const char* d = Data();
        std::size_t at = 0;
        for (std::size_t k = 0; k < i; ++k) {
            std::size_t len;
            at += ReadLength(d + at, &len);
            at += len;
        }
        return at;
    }
    void Reserve(std::size_t bytes) {
        if (bytes <= Capacity())
            return;
        std::size_t capacity = std::max(bytes, Capacity() * 2);
        char* grown = new char[capacity];
        std::memcpy(grown, Data(), used_);
        delete[] heap_;
        heap_ = grown;
        heapCapacity_ = capacity;
    }

    std::size_t n_ = 0;
    std::size_t used_ = 0;
    char* heap_ = nullptr;
    std::size_t heapCapacity_ = 0;
    char inline_[kInline];
};

} // namespace platform::listview
