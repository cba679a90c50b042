// The program's texts are 8-bit in the ANSI code page (windows-1252); the browser speaks UTF-8.
#pragma once

#include <string>

namespace platform::display {

std::string AnsiToUtf8(const std::string& ansi);
// Characters the code page has no byte for become '?', as a best-fit conversion would leave them.
std::string Utf8ToAnsi(const std::string& utf8);

} // namespace platform::display

#include <nlohmann/json.hpp>

namespace platform::display {

// JSON as sent to the browser: compact, and text that is not UTF-8 replaced rather than thrown on.
std::string Dump(const nlohmann::json& json);

} // namespace platform::display
