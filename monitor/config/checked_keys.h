// The settings the monitor added beyond its original keys, read strictly. The original keys keep the
// private-profile reading, where any text is some number; these take only a whole number in their range,
// so that a typing error neither wraps nor switches something on. A value that does not fit is said in one
// line and the key keeps its default.
#pragma once

#include "monitor/config/ini_file.h"

#include <string>

struct CheckedKey {
    const char* section;
    const char* key;
    DWORD low;
    DWORD high;
    DWORD defaultValue;
};

struct CheckedValue {
    DWORD value = 0;      // the file's value, or the default when the key is missing or bad
    bool present = false; // the file has the key
    bool bad = false;     // present, but not a whole number from low to high
};

// Reads the key. When it is bad, `problem` gets "FILE: KEY=TEXT in [SECTION] is not ...", to which the
// caller adds what happens instead.
CheckedValue ReadCheckedKey(CIniFile& ini, const CheckedKey& key, std::string* problem);

// "FILE: KEY=TEXT in [SECTION] is not WHAT": the file as the system names it (the per-user store's copy when
// that is the one read), the text cut and with control bytes shown as '?'.
std::string DescribeBadKey(CIniFile& ini, const char* section, const char* key, const std::string& text,
                           const std::string& what);
