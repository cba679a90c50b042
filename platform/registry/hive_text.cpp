// A hive's ".reg" text form: the writer, and the parser that builds a hive from it under Windows' bounds.
#include "platform/registry/hive.h"

#include "platform/kernel/hex.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>

namespace platform::registry {

// ---- Text form -------------------------------------------------------------------------------------------
//
// The regedit export format, extended only where it cannot carry our data exactly:
//   [HKEY_CURRENT_USER\Software\Name]      key header; names are written as they are
//   ["HKEY_CURRENT_USER\\Software\\a\nb"]  quoted header for names with control characters
//   "Name"="text"  @="text"                REG_SZ with exactly one terminating zero and none inside
//   "Name"=dword:0000002a                  4-byte REG_DWORD
//   "Name"=hex:01,02  "Name"=hex(N):...    any other data, type N in hex; ",\" continues a line
// Quoted text escapes \\ and \" as regedit does; names may also hold control characters, written \xHH.
// Any other escape is an error, so a hand-typed "C:\temp" is reported rather than read as a tab.

namespace {

bool NeedsHexEscape(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

void AppendQuoted(std::string& out, std::string_view s) {
    static const char* digits = "0123456789abcdef";
    out += '"';
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        default:
            if (NeedsHexEscape(c)) {
                out += "\\x";
                out += digits[c >> 4];
                out += digits[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// Text that reads back exactly from a quoted form: one terminating zero and no control characters, so
// data never needs escapes beyond regedit's own.
bool IsPlainString(const Value& v) {
    if (v.type != 1 /* REG_SZ */ || v.data.empty() || v.data.back() != 0)
        return false;
    return std::none_of(v.data.begin(), v.data.end() - 1, [](BYTE b) { return b == 0 || NeedsHexEscape(b); });
}

void AppendHex(std::string& out, std::size_t lineStart, const std::vector<BYTE>& data) {
    static const char* digits = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Wrap like regedit: lines stay within 80 columns, continued with ",\" and two spaces.
        if (out.size() - lineStart > 74) {
            out += "\\\n  ";
            lineStart = out.size() - 2;
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
        if (i + 1 < data.size())
            out += ',';
    }
}

void AppendValue(std::string& out, const Value& v) {
    std::size_t lineStart = out.size();
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    if (IsPlainString(v)) {
        AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size() - 1));
    } else if (v.type == 4 /* REG_DWORD */ && v.data.size() == 4) {
        DWORD d = static_cast<DWORD>(v.data[0]) | static_cast<DWORD>(v.data[1]) << 8 |
                  static_cast<DWORD>(v.data[2]) << 16 | static_cast<DWORD>(v.data[3]) << 24;
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", d);
        out += buf;
    } else {
        if (v.type == 3 /* REG_BINARY */) {
            out += "hex:";
        } else {
            char buf[24];
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            out += buf;
        }
        AppendHex(out, lineStart, v.data);
    }
    out += '\n';
}

bool NeedsQuotedHeader(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return NeedsHexEscape(static_cast<unsigned char>(c)); });
}

} // namespace

// Builds the parsed hive with hash lookups and sorts each key's subkeys once at the end: inserting line by
// line into sorted vectors would cost the square of the number of siblings.
class HiveBuilder {
public:
    explicit HiveBuilder(std::string_view rootName) { nodes_.push_back(Node{std::string(rootName), {}, {}}); }

    // The key at path below the root, made with the keys on the way when missing; returns its number.
    std::size_t Create(const std::vector<std::string_view>& path) {
        std::size_t current = 0;
        for (std::string_view name : path) {
            auto [it, added] = keys_.try_emplace(LookupKey(current, name), nodes_.size());
            if (added) {
                // The first spelling of a name is kept, as on Windows.
                nodes_.push_back(Node{std::string(name), {}, {}});
                nodes_[current].children.push_back(it->second);
            }
            current = it->second;
        }
        return current;
    }

    // Values keep the order and spelling of their first line; a later line replaces the data.
    void SetValue(std::size_t key, Value value) {
        auto [it, added] = values_.try_emplace(LookupKey(key, value.name), nodes_[key].values.size());
        if (added) {
            nodes_[key].values.push_back(std::move(value));
        } else {
            Value& v = nodes_[key].values[it->second];
            v.type = value.type;
            v.data = std::move(value.data);
        }
    }

    Hive Build() {
        // A key's number is above its parent's, so going down the numbers finishes every subkey before its
        // parent, without recursion.
        std::vector<Key> built(nodes_.size());
        for (std::size_t i = nodes_.size(); i-- > 0;) {
            Node& n = nodes_[i];
            Key& k = built[i];
            k.name_ = std::move(n.name);
            k.values_ = std::move(n.values);
            k.subkeys_.reserve(n.children.size());
            for (std::size_t child : n.children)
                k.subkeys_.push_back(std::move(built[child]));
            std::sort(k.subkeys_.begin(), k.subkeys_.end(),
                      [](const Key& a, const Key& b) { return FoldedLess(a.name_, b.name_); });
        }
        return Hive{std::move(built[0])};
    }

private:
    struct Node {
        std::string name;
        std::vector<Value> values;
        std::vector<std::size_t> children;
    };

    // "number\folded name": the number has no backslash, so the first one ends it. Built in one buffer
    // kept from call to call: the hash tables copy it only when they add it.
    const std::string& LookupKey(std::size_t node, std::string_view name) {
        char number[24];
        int n = std::snprintf(number, sizeof number, "%zu\\", node);
        lookup_.assign(number, static_cast<std::size_t>(n));
        for (char c : name)
            lookup_ += FoldChar(c);
        return lookup_;
    }

    std::vector<Node> nodes_;                             // 0 is the root
    std::unordered_map<std::string, std::size_t> keys_;   // parent and subkey name -> node
    std::unordered_map<std::string, std::size_t> values_; // key and value name -> index in its values
    std::string lookup_;
};

namespace {

// ---- Parser ----

class Parser {
public:
    Parser(std::string_view text, std::string_view rootName) : text_(text), rootName_(rootName) {}

    std::optional<ParseError> Run(Hive& out) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            text_.remove_prefix(3);
        std::string_view line;
        if (!NextLine(line))
            lineNo_ = 1;
        if (lineNo_ == 1 && Trim(line) != kHiveHeader)
            return Error("the first line must be \"" + std::string(kHiveHeader) + "\"");
        HiveBuilder builder(rootName_);
        constexpr std::size_t kNone = ~std::size_t{0};
        std::size_t current = kNone; // the key of the last [key] line
        while (NextLine(line)) {
            std::string_view s = TrimLeft(line);
            if (s.empty() || s[0] == ';')
                continue;
            if (s[0] == '[') {
                if (auto err = ParseHeader(s, builder, current))
                    return err;
                continue;
            }
            if (current == kNone)
                return Error("a value before the first [key] line");
            if (auto err = ParseValueLine(s, builder, current))
                return err;
        }
        out = builder.Build();
        return std::nullopt;
    }

private:
    static std::string_view TrimLeft(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        return s;
    }
    static std::string_view TrimRight(std::string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        return s;
    }
    static std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

    bool NextLine(std::string_view& line) {
        if (pos_ >= text_.size())
            return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = text_.size();
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        pos_ = end + 1;
        ++lineNo_;
        return true;
    }

    std::optional<ParseError> Error(std::string message) const {
        return ParseError{lineNo_, std::move(message)};
    }

    // Reads a quoted string at s (which starts with '"'); leaves s after the closing quote.
    std::optional<ParseError> ReadQuoted(std::string_view& s, std::string& out) {
        out.clear();
        std::size_t i = 1;
        for (;;) {
            if (i >= s.size())
                return Error("a quoted text has no closing quote");
            char c = s[i++];
            if (c == '"')
                break;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i >= s.size())
                return Error("a quoted text has no closing quote");
            char e = s[i++];
            switch (e) {
            case '\\':
                out += '\\';
                break;
            case '"':
                out += '"';
                break;
            case 'x': {
                int hi = i < s.size() ? HexDigit(s[i]) : -1;
                int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
                if (hi < 0 || lo < 0)
                    return Error("\\x must be followed by two hex digits");
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                return Error(std::string("unknown escape \"\\") + e +
                             "\" in a quoted text (a backslash is written \\\\)");
            }
        }
        s.remove_prefix(i);
        return std::nullopt;
    }

    static bool ParseHexNumber(std::string_view s, DWORD& out) {
        if (s.empty() || s.size() > 8)
            return false;
        out = 0;
        for (char c : s) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            out = out * 16 + static_cast<DWORD>(d);
        }
        return true;
    }

    // A name as a message shows it: a hostile one may be megabytes long.
    static std::string Shown(std::string_view name) {
        constexpr std::size_t kShown = 60;
        return name.size() <= kShown ? std::string(name) : std::string(name.substr(0, kShown)) + "...";
    }

    std::optional<ParseError> ParseHeader(std::string_view s, HiveBuilder& builder, std::size_t& current) {
        std::string full;
        if (s.size() > 1 && s[1] == '"') {
            std::string_view rest = s.substr(1);
            if (auto err = ReadQuoted(rest, full))
                return err;
            if (TrimRight(rest) != "]")
                return Error("a [key] line must end with \"]\"");
        } else {
            std::string_view t = TrimRight(s);
            if (t.size() < 2 || t.back() != ']')
                return Error("a [key] line must end with \"]\"");
            full = std::string(t.substr(1, t.size() - 2));
        }
        if (!full.empty() && full[0] == '-')
            return Error("deleting keys with [-...] is not supported in a hive file");
        std::string_view rest = full;
        std::size_t bs = rest.find('\\');
        if (!NamesEqual(rest.substr(0, bs), rootName_))
            return Error("the key \"" + Shown(full) + "\" is not under " + std::string(rootName_));
        // Counted before anything is made of it: the depth bounds every later walk of the hive.
        if (static_cast<std::size_t>(std::count(full.begin(), full.end(), '\\')) > kMaxKeyDepth)
            return Error("the key \"" + Shown(full) + "\" is more than " + std::to_string(kMaxKeyDepth) +
                         " levels deep");
        std::vector<std::string_view> parts;
        while (bs != std::string_view::npos) {
            rest.remove_prefix(bs + 1);
            bs = rest.find('\\');
            std::string_view part = rest.substr(0, bs);
            if (part.empty())
                return Error("the key \"" + Shown(full) + "\" has an empty name part");
            if (part.size() > kMaxKeyNameLength)
                return Error("the key name \"" + Shown(part) + "\" is longer than " +
                             std::to_string(kMaxKeyNameLength) + " characters");
            parts.push_back(part);
        }
        current = builder.Create(parts);
        return std::nullopt;
    }

    std::optional<ParseError> ParseValueLine(std::string_view s, HiveBuilder& builder, std::size_t key) {
        Value v;
        if (s[0] == '@') {
            s.remove_prefix(1);
        } else if (s[0] == '"') {
            if (auto err = ReadQuoted(s, v.name))
                return err;
            if (v.name.find('\0') != std::string::npos)
                return Error("a value name cannot hold a zero byte");
            if (v.name.size() > kMaxValueNameLength)
                return Error("the value name \"" + Shown(v.name) + "\" is longer than " +
                             std::to_string(kMaxValueNameLength) + " characters");
        } else {
            return Error("expected \"Name\"=, @= or a [key] line");
        }
        s = TrimLeft(s);
        if (s.empty() || s[0] != '=')
            return Error("expected \"=\" after the value name");
        s = TrimLeft(s.substr(1));
        if (!s.empty() && s[0] == '"') {
            std::string text;
            if (auto err = ReadQuoted(s, text))
                return err;
            if (!TrimRight(s).empty())
                return Error("unexpected text after the quoted data");
            v.type = 1;
            v.data.assign(text.begin(), text.end());
            v.data.push_back(0);
        } else if (s.substr(0, 6) == "dword:") {
            DWORD d = 0;
            if (!ParseHexNumber(TrimRight(s.substr(6)), d))
                return Error("dword: must be followed by 1 to 8 hex digits");
            v.type = 4;
            v.data = {static_cast<BYTE>(d), static_cast<BYTE>(d >> 8), static_cast<BYTE>(d >> 16),
                      static_cast<BYTE>(d >> 24)};
        } else if (s.substr(0, 3) == "hex") {
            if (auto err = ParseHexData(s.substr(3), v))
                return err;
        } else if (Trim(s) == "-") {
            return Error("deleting values with =- is not supported in a hive file");
        } else {
            return Error("unknown data form (expected \"text\", dword:, hex: or hex(N):)");
        }
        builder.SetValue(key, std::move(v));
        return std::nullopt;
    }

    std::optional<ParseError> ParseHexData(std::string_view s, Value& v) {
        v.type = 3;
        if (!s.empty() && s[0] == '(') {
            std::size_t close = s.find(')');
            if (close == std::string_view::npos || !ParseHexNumber(s.substr(1, close - 1), v.type))
                return Error("hex( must be followed by a type of 1 to 8 hex digits and \")\"");
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s[0] != ':')
            return Error("expected \":\" after hex");
        s.remove_prefix(1);
        for (;;) {
            s = Trim(s);
            bool more = !s.empty() && s.back() == '\\';
            if (more)
                s.remove_suffix(1);
            while (!(s = Trim(s)).empty()) {
                std::size_t comma = s.find(',');
                std::string_view item = Trim(s.substr(0, comma));
                DWORD b = 0;
                if (item.size() > 2 || !ParseHexNumber(item, b))
                    return Error("expected a hex byte such as 0a, got \"" + std::string(item) + "\"");
                v.data.push_back(static_cast<BYTE>(b));
                if (comma == std::string_view::npos) {
                    s = {};
                    break;
                }
                s.remove_prefix(comma + 1);
                // A trailing comma is only allowed before a continuation.
                if (Trim(s).empty() && !more)
                    return Error("a hex list ends with a comma");
            }
            if (!more)
                return std::nullopt;
            if (!NextLine(s))
                return Error("the hex data continues past the end of the file");
        }
    }

    std::string_view text_;
    std::string_view rootName_;
    std::size_t pos_ = 0;
    int lineNo_ = 0;
};

} // namespace

std::optional<ParseError> ParseHive(std::string_view text, std::string_view rootName, Hive& out) {
    Hive parsed;
    if (auto err = Parser(text, rootName).Run(parsed))
        return err;
    out = std::move(parsed);
    return std::nullopt;
}

std::string SerializeHive(const Hive& hive) {
    std::string out(kHiveHeader);
    out += '\n';
    // Depth first in enumeration order, with a stack of its own; path is the full name of the key on top.
    struct Frame {
        const Key* key;
        std::size_t nextSubkey;
        std::size_t parentPathSize;
        int quotedNames; // names on the path that need the quoted header form
    };
    std::vector<Frame> stack;
    std::string path;
    auto enter = [&](const Key& key) {
        std::size_t parentPathSize = path.size();
        int quotedNames = stack.empty() ? 0 : stack.back().quotedNames;
        if (!stack.empty())
            path += '\\';
        path += key.Name();
        quotedNames += NeedsQuotedHeader(key.Name()) ? 1 : 0;
        stack.push_back({&key, 0, parentPathSize, quotedNames});
        if (key.Values().empty() && !key.Subkeys().empty())
            return; // a subkey's line brings it back
        out += "\n[";
        if (quotedNames)
            AppendQuoted(out, path);
        else
            out += path;
        out += "]\n";
        for (const Value& v : key.Values())
            AppendValue(out, v);
    };
    enter(hive.root);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextSubkey < top.key->Subkeys().size()) {
            enter(top.key->Subkeys()[top.nextSubkey++]);
        } else {
            path.resize(top.parentPathSize);
            stack.pop_back();
        }
    }
    return out;
}

} // namespace platform::registry
