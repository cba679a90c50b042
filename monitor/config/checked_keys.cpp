#include "monitor/config/checked_keys.h"

#include "platform/kernel/paths.h"

namespace {

constexpr std::size_t kShownText = 60; // of a bad value, in a message

// Digits only, no sign or blank (the profile reader has trimmed the value), within [low, high].
bool ParseWhole(const std::string& text, DWORD low, DWORD high, DWORD* out) {
    if (text.empty() || text.size() > 10)
        return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v < low || v > high)
        return false;
    *out = static_cast<DWORD>(v);
    return true;
}

} // namespace

std::string DescribeBadKey(CIniFile& ini, const char* section, const char* key, const std::string& text,
                           const std::string& what) {
    std::string shown;
    for (char c : text.substr(0, kShownText))
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    if (text.size() > kShownText)
        shown += "...";
    std::string file = platform::ReadablePathFor(platform::ToLinuxPath(ini.GetPath()));
    return file + ": " + key + "=" + shown + " in [" + section + "] is not " + what;
}

CheckedValue ReadCheckedKey(CIniFile& ini, const CheckedKey& key, std::string* problem) {
    CheckedValue result;
    result.value = key.defaultValue;
    // A key is missing when the reader gives back either of two defaults that no file value can equal both
    // of.
    char text[CIniFile::kPathSize] = "";
    ini.ReadString(key.section, key.key, "\x01", text, sizeof text);
    std::string value = text;
    if (value == "\x01") {
        ini.ReadString(key.section, key.key, "\x02", text, sizeof text);
        if (std::string(text) == "\x02")
            return result;
    }
    result.present = true;
    if (ParseWhole(value, key.low, key.high, &result.value))
        return result;
    result.bad = true;
    result.value = key.defaultValue;
    std::string what = key.low == 0 && key.high == 1 ? std::string("0 or 1")
                                                     : "a whole number from " + std::to_string(key.low) +
                                                           " to " + std::to_string(key.high);
    *problem = DescribeBadKey(ini, key.section, key.key, value, what);
    return result;
}
