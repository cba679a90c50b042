/*
 * Finds and edits sections and keys in INI text held in a string, without building a tree. Lines
 * are cut off one at a time and classified, a section is then located as a span of byte offsets,
 * and a key is looked up inside that span. Reads return copies of what they find, while edits
 * splice the caller's string at those offsets. Offsets and views describe the text as it was
 * scanned, so each edit finishes with them before it changes the string.
 */
#include "platform/profile/ini_document.h"

#include <cstring>

namespace platform::ini {
namespace {

// Line feed is absent because lines are already cut there; carriage return is included so that a
// CRLF line parses like an LF one.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One line of the text: [begin, end) including its line end, content without it.
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    // Keeps the '\r' of a CRLF line, which SetValue looks at to preserve that line's own ending.
    std::string_view content;
};

// Steps through the text by offset. For "a\r\nb" it yields begin 0, end 3, content "a\r", then
// begin 3, end 4, content "b". Each success moves pos forward, so the loops over it end.
bool NextLine(std::string_view text, std::size_t& pos, Line& line) {
    if (pos >= text.size())
        return false;
    line.begin = pos;
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    std::size_t stop =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    line.end = nl ? stop + 1 : stop;
    line.content = text.substr(pos, stop - pos);
    pos = line.end;
    return true;
}

// Other covers blank lines, ';' comments and lines with nothing before the '='; lookups pass over
// them and edits leave them in place.
enum class Kind { Other, Section, Key };

// The views point into the scanned text and die when that text is changed.
struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;
    std::string_view value;
};

Parsed Parse(std::string_view content) {
    Parsed p;
    std::string_view s = Trim(content);
    if (s.empty() || s.front() == ';')
        return p;
    if (s.front() == '[') {
        s.remove_prefix(1);
        std::size_t close = s.find(']');
        p.kind = Kind::Section;
        // Without a closing bracket, close is npos and the rest of the line becomes the name;
        // anything after a bracket is ignored.
        p.name = Trim(s.substr(0, close));
        return p;
    }
    std::size_t eq = s.find('=');
    // A line without '=' is a key with an empty value, since npos makes the whole line the name.
    p.name = Trim(s.substr(0, eq));
    if (p.name.empty())
        return p;
    p.kind = Kind::Key;
    if (eq != std::string_view::npos) {
        std::string_view v = Trim(s.substr(eq + 1));
        // The size check keeps a lone quote from counting as both ends. Blanks inside the quotes
        // survive: k = " a " gives the value " a " with its spaces.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        p.value = v;
    }
    return p;
}

// Where a section lies: its header line and the first byte after its last line.
struct SectionSpan {
    bool found = false;
    Line header;
    std::size_t lastKeyEnd = 0; // end of its last key line, or of the header
    std::size_t end = 0;        // start of the next header, or the end of the text
};

// Takes the first header that matches; a later section of the same name is not merged in. For
// "[a]\nx=1\n\n[b]\n" and section a, the header ends at 4, lastKeyEnd is 8 and end is 9.
SectionSpan LocateSection(std::string_view text, std::string_view section) {
    SectionSpan span;
    std::size_t pos = 0;
    Line line;
    while (NextLine(text, pos, line)) {
        Parsed p = Parse(line.content);
        if (!span.found) {
            if (p.kind == Kind::Section && NamesEqual(p.name, section)) {
                span.found = true;
                span.header = line;
                span.lastKeyEnd = line.end;
            }
            continue;
        }
        if (p.kind == Kind::Section) {
            span.end = line.begin;
            return span;
        }
        // Blank and comment lines don't move this, so a new key lands right after the last one and
        // before the gap that precedes the next header.
        if (p.kind == Kind::Key)
            span.lastKeyEnd = line.end;
    }
    span.end = text.size();
    return span;
}

// The first match wins. The span's end is the start of a line, so the scan can't run into the next
// section; found and *value are left alone on failure.
bool LocateKey(std::string_view text, const SectionSpan& span, std::string_view key, Line& found,
               std::string_view* value = nullptr) {
    std::size_t pos = span.header.end;
    Line line;
    while (pos < span.end && NextLine(text, pos, line)) {
        Parsed p = Parse(line.content);
        if (p.kind == Kind::Key && NamesEqual(p.name, key)) {
            found = line;
            if (value)
                *value = p.value;
            return true;
        }
    }
    return false;
}

// The first line end decides for the whole text, even when later ones differ.
std::string_view LineEndOf(std::string_view text) {
    std::size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r')
        return "\r\n";
    return "\n";
}

// Every edit leaves a file whose last line ends like the others: a file that lacked it gets it.
void EndWithLineEnd(std::string& text) {
    if (!text.empty() && text.back() != '\n')
        text.append(LineEndOf(text));
}

std::string KeyLine(std::string_view key, std::string_view value, std::string_view lineEnd) {
    std::string s;
    // The 3 is room for '=' and a line end of up to two bytes.
    s.reserve(key.size() + value.size() + 3);
    s.append(key).append("=").append(value).append(lineEnd);
    return s;
}

} // namespace

bool NamesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

std::optional<std::string> FindValue(std::string_view text, std::string_view section, std::string_view key) {
    SectionSpan span = LocateSection(text, section);
    if (!span.found)
        return std::nullopt;
    Line line;
    std::string_view value;
    if (!LocateKey(text, span, key, line, &value))
        return std::nullopt;
    // Copied because the view points into the caller's text.
    return std::string(value);
}

// Names come in file order, and a section that occurs twice is listed twice.
std::vector<std::string> SectionNames(std::string_view text) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    Line line;
    while (NextLine(text, pos, line)) {
        Parsed p = Parse(line.content);
        if (p.kind == Kind::Section)
            names.emplace_back(p.name);
    }
    return names;
}

std::vector<std::string> KeyNames(std::string_view text, std::string_view section) {
    std::vector<std::string> names;
    SectionSpan span = LocateSection(text, section);
    if (!span.found)
        return names;
    std::size_t pos = span.header.end;
    Line line;
    // Starts behind the header, and lists duplicate keys as often as they occur.
    while (pos < span.end && NextLine(text, pos, line)) {
        Parsed p = Parse(line.content);
        if (p.kind == Kind::Key)
            names.emplace_back(p.name);
    }
    return names;
}

void SetValue(std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    std::string lineEnd(LineEndOf(text));
    SectionSpan span = LocateSection(text, section);
    if (!span.found) {
        // A last line without a line end must be closed first, or the new header would be glued
        // onto it.
        if (!text.empty() && text.back() != '\n')
            text += lineEnd;
        text.append("[").append(section).append("]").append(lineEnd);
        text += KeyLine(key, value, lineEnd);
        return;
    }
    Line line;
    std::string_view old;
    if (LocateKey(text, span, key, line, &old)) {
        // Keep the key's spelling and the line's own line end.
        Parsed p = Parse(line.content);
        std::string_view end = std::string_view(text).substr(line.begin + line.content.size(),
                                                             line.end - line.begin - line.content.size());
        std::string_view content = line.content;
        // The '\r' belongs to content, so end alone would turn a CRLF line into an LF one.
        std::string_view ownEnd = (!content.empty() && content.back() == '\r') ? "\r\n" : end;
        // Built as a separate string before the replace, because p.name and ownEnd can point into
        // the text being changed.
        std::string replacement = KeyLine(std::string(p.name), value, ownEnd);
        text.replace(line.begin, line.end - line.begin, replacement);
        EndWithLineEnd(text);
        return;
    }
    std::size_t at = span.lastKeyEnd;
    std::string insert;
    // For "[a]\nx=1" and a new y=2, at is 7 and the inserted text is "\ny=2\n".
    if (at > 0 && text[at - 1] != '\n')
        insert += lineEnd; // the section's last line ends the file without a line end
    insert += KeyLine(key, value, lineEnd);
    text.insert(at, insert);
    EndWithLineEnd(text);
}

void DeleteKey(std::string& text, std::string_view section, std::string_view key) {
    SectionSpan span = LocateSection(text, section);
    Line line;
    // Only the first match is removed, so a later duplicate in the section becomes the one that
    // lookups find.
    if (span.found && LocateKey(text, span, key, line))
        text.erase(line.begin, line.end - line.begin);
    EndWithLineEnd(text);
}

void DeleteSection(std::string& text, std::string_view section) {
    SectionSpan span = LocateSection(text, section);
    if (span.found)
        text.erase(span.header.begin, span.end - span.header.begin);
    EndWithLineEnd(text);
}

} // namespace platform::ini
