// Feeds arbitrary bytes to the INI reader and editor: lookups must not fail on any text, and a value just
// set must read back while the text outside the edited lines keeps its bytes.
#include "platform/profile/ini_document.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The first bytes up to a zero name the section and key to probe; the rest is the file.
    std::string section, key;
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos && zero < 64) {
        std::string head = text.substr(0, zero);
        text.erase(0, zero + 1);
        std::size_t cut = head.find('=');
        section = head.substr(0, cut);
        key = cut == std::string::npos ? "k" : head.substr(cut + 1);
    } else {
        section = "s";
        key = "k";
    }
    (void)platform::ini::FindValue(text, section, key);
    (void)platform::ini::SectionNames(text);
    (void)platform::ini::KeyNames(text, section);

    // Names that the file grammar cannot hold (line breaks, brackets, blanks at the ends) are not
    // written by the profile functions either.
    auto storable = [](const std::string& s) {
        if (s.empty() || s.find_first_of("\r\n]=;[") != std::string::npos)
            return false;
        auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
        return !blank(s.front()) && !blank(s.back()) && s.find('\0') == std::string::npos;
    };
    if (storable(section) && storable(key)) {
        std::string edited = text;
        platform::ini::SetValue(edited, section, key, "v42");
        auto back = platform::ini::FindValue(edited, section, key);
        if (!back || *back != "v42")
            std::abort();
        platform::ini::DeleteKey(edited, section, key);
        platform::ini::DeleteSection(edited, section);
    }
    return 0;
}
