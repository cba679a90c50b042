/*
 * Mirrors the REG_SZ values of a Run key into desktop entries in one folder. SyncAutostart drives
 * it: AutostartEntry splits a command into arguments, maps a Windows program path, quotes
 * everything again for Exec= and returns the text, while AutostartFileName derives the file name
 * from the value name alone, so a value finds its own file again on the next call. Wanted files
 * are written first, leftovers removed after. A marker line inside the text, checked by IsOurs,
 * decides whether an existing file may be replaced or deleted. Nothing is remembered between
 * calls; the folder itself is the record.
 */
#include "platform/registry/autostart.h"

#include "platform/kernel/paths.h"
#include "platform/registry/files.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace platform::registry {
namespace {

// Prefix and suffix pick the candidates in the folder and the marker confirms them. Changing any
// of the three leaves entries already on disk unrecognized.
constexpr std::string_view kPrefix = "ravelink-run-";
constexpr std::string_view kSuffix = ".desktop";
constexpr std::string_view kMarker = "X-Ravelink-Run-Value=";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool ValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the number of continuation bytes: 0xC3 >> 5 is 6, so
        // one follows. 0x80 to 0xBF and 0xF8 upwards match no pattern and give -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size())
            return false;
        // The mask keeps the payload bits of the lead byte. For C3 A9, 0xC3 & 0x1f is 3, and (3 <<
        // 6) | 0x29 gives U+00E9.
        std::uint32_t cp = extra == 0 ? c : c & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        if (cp < minimum[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Tab, line feed and carriage return pass, because KeyFileEscape has an escape for each of them.
bool HasControl(std::string_view s) {
    for (char c : s)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7f)
            return true;
    return false;
}

// Escapes of the desktop entry file format for a string value.
std::string KeyFileEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    // Blanks after the "=" are not part of the value, so a leading space must be escaped to
    // survive; later ones stand as they are.
    if (!out.empty() && out[0] == ' ')
        out.replace(0, 1, "\\s");
    return out;
}

// One argument of Exec=, quoted as the Desktop Entry rules ask, with % doubled for the field codes.
std::string ExecArgument(std::string_view arg) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument needs the quotes too, or it would vanish between two blanks and shift the
    // ones after it.
    bool quote = arg.empty() || arg.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : arg) {
        // This is the first of two escaping layers; KeyFileEscape doubles the backslash
        // afterwards. The argument a$b becomes "a\$b" here and "a\\$b" in the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

bool LooksLikeWindowsPath(std::string_view p) {
    return p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
           (p[2] == '\\' || p[2] == '/');
}

// The result is part of file names on disk, so it must stay the same from run to run; the
// multiplication wraps modulo 2^32 by design of the hash.
std::uint32_t Fnv1a(std::string_view s) {
    std::uint32_t h = 2166136261u;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

// Lossy, for display only: one invalid sequence turns every byte from 0x80 up into '?'. Different
// values may share a display name, so file names are made from the raw value name instead.
std::string DisplayName(std::string_view valueName) {
    std::string name;
    for (char c : valueName)
        name += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    if (!ValidUtf8(name))
        for (char& c : name)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    return name.empty() ? "Startup program" : name;
}

// The marker counts only at the start of a line, so the same text in the middle of another field
// does not claim the file.
bool IsOurs(const std::string& text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string_view line(text.data() + pos, (end == std::string::npos ? text.size() : end) - pos);
        if (line.substr(0, kMarker.size()) == kMarker)
            return true;
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return false;
}

} // namespace

std::string DefaultAutostartDirectory() {
    // A relative XDG_CONFIG_HOME is ignored and the search goes on with HOME, then with the user
    // database.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg) + "/autostart";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (passwd* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    }
    if (!home || !*home)
        return {};
    return std::string(home) + "/.config/autostart";
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i >= line.size())
        return args;
    // The program name: no escapes, a quote only groups.
    std::string program;
    if (line[i] == '"') {
        std::size_t close = line.find('"', i + 1);
        // Without a closing quote the rest of the line is the program name.
        program = std::string(line.substr(i + 1, close == std::string_view::npos ? close : close - i - 1));
        i = close == std::string_view::npos ? line.size() : close + 1;
    }
    // Text right after the closing quote still belongs to the name: "C:\a b"c d gives the program
    // C:\a bc and the argument d.
    while (i < line.size() && !IsBlank(line[i]))
        program += line[i++];
    args.push_back(program);

    for (;;) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        std::string arg;
        bool inQuotes = false;
        while (i < line.size() && (inQuotes || !IsBlank(line[i]))) {
            std::size_t slashes = 0;
            // A run of backslashes has a special meaning only before a quote, so it is counted
            // first. Three before a quote give one backslash and a literal quote; two give one
            // backslash, and the quote opens or closes quoting.
            while (i < line.size() && line[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(slashes / 2, '\\');
                if (slashes % 2) {
                    arg += '"';
                    ++i;
                } else if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"'; // "" inside quotes is a literal quote
                    i += 2;
                } else {
                    inQuotes = !inQuotes;
                    ++i;
                }
                continue;
            }
            arg.append(slashes, '\\');
            // The backslashes may have ended at the end of the line or at a blank that closes the
            // argument, so the position is tested again.
            if (i < line.size() && (inQuotes || !IsBlank(line[i])))
                arg += line[i++];
        }
        // Pushed even when empty, so that "" on the command line stays an argument.
        args.push_back(std::move(arg));
    }
    return args;
}

// The slug is there for people to read and the hash keeps names apart. "My App!" folds and slugs
// to "my-app-", loses the trailing dash and is followed by the hash of the folded full name.
std::string AutostartFileName(std::string_view valueName) {
    std::string slug;
    for (char c : FoldName(valueName)) {
        bool keep = std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
        if (keep)
            slug += c;
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
        // Bounds the file name; names that agree in their first 40 slug characters still differ by
        // hash.
        if (slug.size() >= 40)
            break;
    }
    while (!slug.empty() && slug.back() == '-')
        slug.pop_back();
    char hash[16];
    // Names differing only in case are one value, so they map to one file.
    std::snprintf(hash, sizeof hash, "%08x", Fnv1a(FoldName(valueName)));
    return std::string(kPrefix) + (slug.empty() ? "" : slug + "-") + hash + std::string(kSuffix);
}

std::optional<std::string> AutostartEntry(std::string_view valueName, std::string_view command,
                                          std::string* why) {
    auto fail = [&](const char* reason) -> std::optional<std::string> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    std::vector<std::string> args = SplitCommandLine(command);
    if (args.empty() || args[0].empty())
        return fail("the command names no program");
    // Only the program is mapped, and only after splitting; arguments that look like paths reach
    // the program as they were written.
    if (LooksLikeWindowsPath(args[0]))
        args[0] = platform::ToLinuxPath(args[0]);
    std::string exec;
    for (const std::string& a : args) {
        // Checked after the mapping, on the final strings, since these are what the entry will
        // hold.
        if (!ValidUtf8(a) || HasControl(a))
            return fail("the command is not UTF-8 text, which a desktop entry cannot hold");
        if (!exec.empty())
            exec += ' ';
        exec += ExecArgument(a);
    }
    std::string name = DisplayName(valueName);
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        KeyFileEscape(name) +
        "\n"
        "Comment=Started at login by the value \"" +
        KeyFileEscape(name) +
        "\" of HKEY_CURRENT_USER\\\\SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Run\n"
        "Exec=" +
        KeyFileEscape(exec) + "\n";
    // TryExec names a single file, so it takes the bare path without the quoting of ExecArgument.
    if (args[0].find('\n') == std::string::npos)
        text += "TryExec=" + KeyFileEscape(args[0]) + "\n";
    text += "Terminal=false\n" + std::string(kMarker) + KeyFileEscape(name) + "\n";
    return text;
}

void SyncAutostart(const Key* runKey, const std::string& dir) {
    std::map<std::string, std::string> wanted;
    if (runKey) {
        for (const Value& v : runKey->Values()) {
            if (v.type != 1 /* REG_SZ */)
                continue;
            std::string command(v.data.begin(), v.data.end());
            // REG_SZ data normally carries its terminating zero, so the command ends at the first
            // one.
            command = command.substr(0, command.find('\0'));
            if (command.empty())
                continue;
            std::string why;
            // A value without a possible entry stays out of wanted, so an entry made for its
            // former command is removed by the cleanup below.
            if (auto entry = AutostartEntry(v.name, command, &why))
                wanted[AutostartFileName(v.name)] = *entry;
            else
                std::fprintf(stderr, "ravelink: no autostart entry for the Run value \"%s\": %s\n",
                             DisplayName(v.name).c_str(), why.c_str());
        }
    }
    // With nothing wanted the folder is not created, but the cleanup still runs if it exists.
    if (!wanted.empty() && !MakeDirectories(dir)) {
        std::fprintf(stderr, "ravelink: cannot create the autostart folder %s\n", dir.c_str());
        return;
    }
    for (const auto& [file, text] : wanted) {
        std::string path = dir + "/" + file;
        std::string existing;
        if (ReadFile(path, existing)) {
            // An unchanged entry is not rewritten, so a repeated sync leaves the file alone.
            if (existing == text)
                continue;
            if (!IsOurs(existing)) {
                std::fprintf(stderr, "ravelink: %s was not made by this program and is left as it is\n",
                             path.c_str());
                continue;
            }
        }
        if (!ReplaceFile(path, text, 0644))
            std::fprintf(stderr, "ravelink: cannot write the autostart entry %s\n", path.c_str());
    }
    DIR* d = opendir(dir.c_str());
    if (!d)
        return;
    // Names are collected first and deleted after closedir, so the folder does not change while it
    // is being read.
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        // The strict length test keeps prefix and suffix from overlapping and demands something
        // between them.
        if (n.size() > kPrefix.size() + kSuffix.size() && n.substr(0, kPrefix.size()) == kPrefix &&
            n.substr(n.size() - kSuffix.size()) == kSuffix && !wanted.count(std::string(n)))
            stale.emplace_back(n);
    }
    closedir(d);
    for (const std::string& file : stale) {
        std::string path = dir + "/" + file;
        std::string existing;
        if (ReadFile(path, existing) && IsOurs(existing))
            unlink(path.c_str());
    }
}

} // namespace platform::registry
