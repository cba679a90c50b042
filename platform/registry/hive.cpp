// A hive in memory: keys, their values and subkeys, found by name without case.
#include "platform/registry/hive.h"

#include <algorithm>
#include <utility>

namespace platform::registry {
// Does not depend on the locale: bytes outside A to Z, including those of UTF-8 sequences, come
// back unchanged.
char FoldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares as unsigned, so bytes from 0x80 up sort after ASCII. Folding to lower case matters for
// the order: '_' (0x5f) comes before 'b' (0x62), so "A_" sorts before "AB". It must fold as
// NamesEqual does, or the binary searches below would miss keys.
bool FoldedLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<unsigned char>(FoldChar(x)) < static_cast<unsigned char>(FoldChar(y));
    });
}

bool NamesEqual(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return FoldChar(x) == FoldChar(y); });
}

std::string FoldName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        c = FoldChar(c);
    return s;
}

// The pointer refers into values_ and holds only until a value is added or deleted.
const Value* Key::FindValue(std::string_view name) const {
    for (const Value& v : values_)
        if (NamesEqual(v.name, name))
            return &v;
    return nullptr;
}

void Key::SetValue(Value value) {
    for (Value& v : values_) {
        if (NamesEqual(v.name, value.name)) {
            // The name keeps the case it was created with, as on Windows.
            v.type = value.type;
            v.data = std::move(value.data);
            return;
        }
    }
    values_.push_back(std::move(value));
}

bool Key::DeleteValue(std::string_view name) {
    auto it = std::find_if(values_.begin(), values_.end(),
                           [&](const Value& v) { return NamesEqual(v.name, name); });
    if (it == values_.end())
        return false;
    values_.erase(it);
    return true;
}

// Binary search, which relies on subkeys_ being sorted by FoldedLess. lower_bound gives the first
// name not below the wanted one, so equality still has to be tested.
const Key* Key::FindSubkey(std::string_view name) const {
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                               [](const Key& k, std::string_view n) { return FoldedLess(k.name_, n); });
    return (it != subkeys_.end() && NamesEqual(it->name_, name)) ? &*it : nullptr;
}

Key* Key::FindSubkey(std::string_view name) {
    return const_cast<Key*>(static_cast<const Key*>(this)->FindSubkey(name));
}

// Inserting at the lower bound keeps the order without a sort. The insertion may move siblings, so
// pointers and references to other subkeys of this key are invalid afterwards.
Key& Key::AddSubkey(std::string_view name) {
    auto it = std::lower_bound(subkeys_.begin(), subkeys_.end(), name,
                               [](const Key& k, std::string_view n) { return FoldedLess(k.name_, n); });
    if (it != subkeys_.end() && NamesEqual(it->name_, name))
        return *it;
    return *subkeys_.insert(it, Key(std::string(name)));
}

// Erasing the key destroys its whole subtree with it.
bool Key::DeleteSubkey(std::string_view name) {
    auto it = std::find_if(subkeys_.begin(), subkeys_.end(),
                           [&](const Key& k) { return NamesEqual(k.name_, name); });
    if (it == subkeys_.end())
        return false;
    subkeys_.erase(it);
    return true;
}

bool Key::operator==(const Key& other) const {
    // A stack of its own rather than recursion: whole hives are compared.
    std::vector<std::pair<const Key*, const Key*>> todo{{this, &other}};
    while (!todo.empty()) {
        auto [a, b] = todo.back();
        todo.pop_back();
        // Stricter than lookup: spelling, value order and data must all match, so "Run" and "run"
        // differ here.
        if (a->name_ != b->name_ || a->values_ != b->values_ || a->subkeys_.size() != b->subkeys_.size())
            return false;
        // Sorted siblings let equal keys be paired by index.
        for (std::size_t i = 0; i < a->subkeys_.size(); ++i)
            todo.emplace_back(&a->subkeys_[i], &b->subkeys_[i]);
    }
    return true;
}

// The path starts below the root, so an empty path gives the root itself.
const Key* Hive::Find(const std::vector<std::string>& path) const {
    const Key* k = &root;
    for (const std::string& part : path) {
        k = k->FindSubkey(part);
        if (!k)
            return nullptr;
    }
    return k;
}

Key* Hive::Find(const std::vector<std::string>& path) {
    return const_cast<Key*>(static_cast<const Hive*>(this)->Find(path));
}

Key& Hive::Create(const std::vector<std::string>& path, bool* created) {
    Key* k = &root;
    bool made = false;
    for (const std::string& part : path) {
        Key* next = k->FindSubkey(part);
        // Overwritten at each step, so in the end it speaks for the last name; an empty path
        // reports false. Going only downwards keeps k valid, because adding a subkey changes the
        // list inside k and not the one that holds k.
        made = next == nullptr;
        k = made ? &k->AddSubkey(part) : next;
    }
    if (created)
        *created = made;
    return *k;
}

} // namespace platform::registry
