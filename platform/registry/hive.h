// A hive in memory and its ".reg" text form. Pure data and text: no files, no locks.
//
// Hives hold Windows' bounds: the parser refuses text beyond them and the Reg* calls refuse names beyond
// them, so copying, comparing or destroying a key never recurses deeper than kMaxKeyDepth levels.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

constexpr std::size_t kMaxKeyNameLength = 255;     // bytes of one name between backslashes
constexpr std::size_t kMaxKeyDepth = 512;          // names below the root
constexpr std::size_t kMaxValueNameLength = 16383; // bytes

// Key and value names compare case-insensitively, as on Windows (ASCII letters fold).
bool NamesEqual(std::string_view a, std::string_view b);
std::string FoldName(std::string_view name);
char FoldChar(char c);
// The order of sibling keys: by their folded names.
bool FoldedLess(std::string_view a, std::string_view b);

struct Value {
    std::string name; // empty: the key's default value
    DWORD type = 0;
    std::vector<BYTE> data;

    bool operator==(const Value&) const = default;
};

class Key {
public:
    Key() = default;
    explicit Key(std::string name) : name_(std::move(name)) {}

    const std::string& Name() const { return name_; }

    // Values keep the order they were first set in.
    const std::vector<Value>& Values() const { return values_; }
    const Value* FindValue(std::string_view name) const;
    void SetValue(Value value);
    bool DeleteValue(std::string_view name);

    // Subkeys are kept sorted by folded name, the order Windows enumerates them in.
    const std::vector<Key>& Subkeys() const { return subkeys_; }
    const Key* FindSubkey(std::string_view name) const;
    Key* FindSubkey(std::string_view name);
    Key& AddSubkey(std::string_view name); // returns the existing one when present
    bool DeleteSubkey(std::string_view name);

    bool operator==(const Key& other) const;

private:
    friend class HiveBuilder;

    std::string name_;
    std::vector<Value> values_;
    std::vector<Key> subkeys_;
};

// One hive: the root key carries the root's full name, e.g. "HKEY_CURRENT_USER".
struct Hive {
    Key root;

    const Key* Find(const std::vector<std::string>& path) const;
    Key* Find(const std::vector<std::string>& path);
    // Creates the missing keys along the path; *created tells whether the last one is new. The caller keeps
    // the path within the bounds above.
    Key& Create(const std::vector<std::string>& path, bool* created = nullptr);

    bool operator==(const Hive&) const = default;
};

constexpr std::string_view kHiveHeader = "Windows Registry Editor Version 5.00";

struct ParseError {
    int line = 0; // 1-based
    std::string message;
};

// Parses the text of a hive whose root is rootName. Any syntax error or name beyond the bounds fails the
// whole parse: a hive is either read completely or not at all. Time and memory grow with the text's size.
std::optional<ParseError> ParseHive(std::string_view text, std::string_view rootName, Hive& out);
// Writes a [key] line for each key with values and each key without subkeys; the keys on the way to them
// need no line of their own, as regedit creates them on import too, so the text grows with the hive and not
// with its depth times its size.
std::string SerializeHive(const Hive& hive);

} // namespace platform::registry
