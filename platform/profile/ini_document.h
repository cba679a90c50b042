// Reading and editing the text of one INI file. Every operation scans the text once and an edit splices
// only the lines it concerns, so the rest of the file keeps its bytes and a huge or hostile file costs no
// more memory than its text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ini {

// Section and key names compare case-insensitively (ASCII letters, as the ANSI code page's upper half
// holds no letters that names of this program use).
bool NamesEqual(std::string_view a, std::string_view b);

// The value of the first matching key in the first matching section: blanks around it removed, and one
// pair of matching quotes around the whole value removed.
std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key);
std::vector<std::string> SectionNames(std::string_view text);
std::vector<std::string> KeyNames(std::string_view text, std::string_view section);

// Sets the key in the first matching section, appending the key to the section or the section to the text
// when missing. New lines take the line end that the text already uses (LF for a new text). After every
// edit the text ends with a line end.
void SetValue(std::string& text, std::string_view section, std::string_view key, std::string_view value);
void DeleteKey(std::string& text, std::string_view section, std::string_view key);
void DeleteSection(std::string& text, std::string_view section);

} // namespace platform::ini
