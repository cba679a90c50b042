// Numbers from a request, parsed whole into the type they name or refused: a window handle is 32 bits, so
// "4295032862" is no handle at all (not 65566), and a JSON integer past a field's range is an error, not a
// value cut or wrapped to fit.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::display {

// Decimal digits only (no sign, no space), the whole text, within T's range.
template <class T> std::optional<T> ParseWhole(std::string_view text) {
    static_assert(std::is_integral_v<T>);
    if (text.empty() || text.size() > 20 || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A JSON integer that fits T; floats, strings and integers past T's range are not one.
template <class T> std::optional<T> IntegerOf(const nlohmann::json& j) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return std::nullopt;
        return static_cast<T>(v);
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                return std::nullopt;
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                return std::nullopt;
        }
        return static_cast<T>(v);
    }
    return std::nullopt;
}

// A field of a JSON object: false when it is missing or not of the type (for integers: not within its range).
template <class T> bool Field(const nlohmann::json& j, const char* name, T* out) {
    auto it = j.find(name);
    if (it == j.end())
        return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return false;
        *out = it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return false;
        *out = it->template get<bool>();
    } else {
        auto v = IntegerOf<T>(*it);
        if (!v)
            return false;
        *out = *v;
    }
    return true;
}

// An integer field that may be left out (then fallback); present and not an integer that fits is an error.
template <class T> bool OptionalField(const nlohmann::json& j, const char* name, T fallback, T* out) {
    if (!j.contains(name)) {
        *out = fallback;
        return true;
    }
    return Field(j, name, out);
}

} // namespace platform::display
