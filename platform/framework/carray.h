// The framework's growable array.
#pragma once

#include "platform/kernel/win_types.h"

#include <vector>

// Wraps a std::vector behind signed indexes. Element access is range-checked, so a bad index
// throws std::out_of_range; a negative one fails too, as it converts to a huge unsigned value.
template <class TYPE, class ARG_TYPE = const TYPE&> class CArray {
public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(data_.size()); }
    bool IsEmpty() const { return data_.empty(); }
    void SetSize(INT_PTR n) { data_.resize(static_cast<std::size_t>(n < 0 ? 0 : n)); }
    void RemoveAll() { data_.clear(); }
    TYPE& ElementAt(INT_PTR i) { return data_.at(static_cast<std::size_t>(i)); }
    const TYPE& GetAt(INT_PTR i) const { return data_.at(static_cast<std::size_t>(i)); }
    void SetAt(INT_PTR i, ARG_TYPE v) { data_.at(static_cast<std::size_t>(i)) = v; }
    TYPE& operator[](INT_PTR i) { return ElementAt(i); }
    const TYPE& operator[](INT_PTR i) const { return GetAt(i); }
    INT_PTR Add(ARG_TYPE v) {
        data_.push_back(v);
        return GetSize() - 1;
    }
    // Setting index 5 in an array of 2 grows it to 6, leaving elements 2 to 4 default-valued.
    void SetAtGrow(INT_PTR i, ARG_TYPE v) {
        if (i >= GetSize())
            SetSize(i + 1);
        SetAt(i, v);
    }
    void InsertAt(INT_PTR i, ARG_TYPE v, INT_PTR count = 1) {
        // An insert past the end first fills the gap with default values.
        if (i > GetSize())
            SetSize(i);
        data_.insert(data_.begin() + i, static_cast<std::size_t>(count), v);
    }
    void RemoveAt(INT_PTR i, INT_PTR count = 1) {
        // A range not wholly inside the array removes nothing instead of being trimmed:
        // RemoveAt(3, 2) on four elements does nothing.
        if (i < 0 || count <= 0 || i + count > GetSize())
            return;
        data_.erase(data_.begin() + i, data_.begin() + i + count);
    }

private:
    std::vector<TYPE> data_;
};
