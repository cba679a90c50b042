// Hash of the tables' 32-bit keys. Addresses in network byte order keep their varying bytes high, where
// the standard identity hash and a prime bucket count cluster them: mix every bit into the low ones.
#pragma once

#include <cstddef>
#include <cstdint>

struct KeyHash {
    std::size_t operator()(std::uint32_t key) const {
        std::uint64_t x = key * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(x ^ (x >> 29));
    }
};
