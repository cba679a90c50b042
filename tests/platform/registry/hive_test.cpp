/*
 * Checks the text form in which a registry hive is saved: an editor-style file with a version
 * line, key headers in brackets and one value after another. Hives built in memory are written,
 * parsed again and compared, first with chosen awkward data, then with random data. Hand-written
 * text shows what the parser accepts beyond the writer's own output, and faulty text shows that it
 * names the line and leaves the result alone. The last tests cover the limits on names and depth,
 * the order of subkeys, and which keys get a header.
 */
#include "platform/registry/hive.h"

#include <gtest/gtest.h>

#include <random>

using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::ParseHive;
using platform::registry::SerializeHive;
using platform::registry::Value;

namespace {

// The parser is told this root, and a header under another root is an error.
constexpr const char* kRoot = "HKEY_CURRENT_USER";

// For data without a terminator. A literal turned into a string_view ends at its first zero, so
// data with zeros of its own needs Lit.
std::vector<BYTE> Bytes(std::string_view s) {
    return std::vector<BYTE>(s.begin(), s.end());
}
// A literal's bytes without the terminator the compiler adds; a value's own zeros are written \0.
template <std::size_t N> std::vector<BYTE> Lit(const char (&s)[N]) {
    return std::vector<BYTE>(s, s + N - 1);
}

// The error is read only if the check fails, since the message is not built otherwise. The check
// is an EXPECT because an ASSERT cannot be used in a function that returns a value.
Hive RoundTrip(const Hive& h) {
    std::string text = SerializeHive(h);
    Hive back;
    auto err = ParseHive(text, kRoot, back);
    EXPECT_FALSE(err) << "line " << err->line << ": " << err->message << "\n" << text;
    return back;
}

// A fixed block of 256 bytes with the command at its start and zeros behind it. The command must
// not be longer than the block, as the copy does not check.
std::vector<BYTE> Backup256(std::string_view command) {
    std::vector<BYTE> b(256, 0);
    std::copy(command.begin(), command.end(), b.begin());
    return b;
}

} // namespace

TEST(HiveText, TrickyNamesAndDataRoundTripExactly) {
    struct Case {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    // Names try the characters that have a meaning in the file: quotes, backslashes, line ends,
    // and "@", which must stay apart from the empty name. Data tries what a plain string or number
    // cannot express: no terminator, a zero in the middle, no bytes at all, and a dword of three
    // bytes.
    std::vector<Case> cases = {
        {"Plain", 1, Lit("text\0")},
        {"", 1, Lit("default\0")},
        {"@", 1, Lit("a value named at\0")},
        {"Quote\"d \\ name", 1, Lit("say \"hi\" C:\\dir\\\0")},
        {"New\nline\r\tname", 1, Lit("line1\nline2\r\n\t\x01\x7f\0")},
        {"caf\xc3\xa9 \xff\x80", 1, Lit("\xe9t\xe9 \xff\0")},
        {"RegKeyBackup", 1, Backup256("\"Z:\\opt\\ravelink\\ravelink-patch\"")},
        {"Embedded zero", 1, Lit("a\0b\0")},
        {"No terminator", 1, Bytes("abc")},
        {"Empty string", 1, Lit("\0")},
        {"Zero-length string", 1, {}},
        {"Dword", 4, {0x2a, 0, 0, 0x80}},
        {"Short dword", 4, {1, 2, 3}},
        {"Binary", 3, {0, 1, 0xfe, 0xff}},
        {"Empty binary", 3, {}},
        {"Long binary", 3, std::vector<BYTE>(1000, 0x5a)},
        {"Multi", 7, Lit("a\0bc\0\0")},
        {"Odd type", 0x12345678, {9}},
        {"None", 0, {}},
    };
    Hive h{Key(kRoot)};
    Key& k = h.Create({"SOFTWARE", "Na\"me ] [x]", "caf\xc3\xa9 \xff", "new\nline key", " spaced "});
    for (const Case& c : cases)
        k.SetValue(Value{c.name, c.type, c.data});

    Hive back = RoundTrip(h);
    EXPECT_EQ(back, h);
    // Looked up in another case for the plain letters, while the bytes beyond ASCII are given
    // unchanged.
    const Key* kb = back.Find({"software", "NA\"ME ] [X]", "caf\xc3\xa9 \xff", "NEW\nLINE KEY", " spaced "});
    ASSERT_NE(kb, nullptr);
    // The comparison above covers the same data; the loop names the value that differs and tests
    // the lookup by name.
    for (const Case& c : cases) {
        const Value* v = kb->FindValue(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->type, c.type) << c.name;
        EXPECT_EQ(v->data, c.data) << c.name;
    }
    // Text that plain quotes cannot carry exactly goes to hex(1):; plain strings stay readable.
    std::string text = SerializeHive(h);
    // The four bytes are the start of the command: a quote, Z, a colon and a backslash.
    EXPECT_NE(text.find("\"RegKeyBackup\"=hex(1):22,5a,3a,5c"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Plain\"=\"text\"\n"), std::string::npos);
    // The number is written with its highest byte first, while the data holds the lowest first: 2a
    // 00 00 80 becomes 8000002a.
    EXPECT_NE(text.find("\"Dword\"=dword:8000002a\n"), std::string::npos);
    // Control characters in a name become \x and two hex digits, so a name never breaks the line.
    // The data holds line ends too, which is why it goes to hex.
    EXPECT_NE(text.find("\"New\\x0aline\\x0d\\x09name\"=hex(1):"), std::string::npos) << text;
    // Steps from one line feed to the next, which counts on the text ending with one.
    for (std::size_t pos = 0, end; pos < text.size(); pos = end + 1) {
        end = text.find('\n', pos);
        if (text[pos] != '[') { // hex data wraps; names are written whole
            EXPECT_LE(end - pos, 80u) << text.substr(pos, end - pos);
        }
    }
}

TEST(HiveText, RandomHivesRoundTrip) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(12345);
    auto randomBytes = [&](std::size_t maxLen) {
        std::string s(rng() % (maxLen + 1), '\0');
        // One byte in four comes from the literal, so characters with a meaning in the format turn
        // up far more often than by chance. It has 12 characters, and index 12 is its closing
        // zero, hence the 13.
        for (char& c : s)
            c = static_cast<char>(rng() % 4 == 0 ? "\\\"\n\r[]@=;, \t"[rng() % 13] : rng() % 256);
        return s;
    };
    // Keeps to names that the format can carry. A zero is refused in names, and a backslash
    // separates the parts of a key path. A key name must not be empty, so the loop tries again,
    // while an empty value name is valid.
    auto randomName = [&](bool forKey) {
        std::string s;
        do {
            s = randomBytes(12);
            std::erase(s, '\0');
            if (forKey)
                std::erase(s, '\\');
        } while (forKey && s.empty());
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        Hive h{Key(kRoot)};
        for (int k = 0, nk = static_cast<int>(rng() % 5); k < nk; ++k) {
            std::vector<std::string> path;
            for (int d = 0, nd = 1 + static_cast<int>(rng() % 3); d < nd; ++d)
                path.push_back(randomName(true));
            // The path may already exist, as names are short and random; its values are then added
            // to that key.
            Key& key = h.Create(path);
            for (int v = 0, nv = static_cast<int>(rng() % 5); v < nv; ++v) {
                // Types and data are drawn independently, so a type often comes with data that
                // does not suit it, and that too has to survive.
                DWORD types[] = {0, 1, 2, 3, 4, 7, 11, 0xffffffffu};
                std::string data = randomBytes(300);
                if (rng() % 2) // often a proper string with one terminator
                    data = randomName(false) + std::string(1, '\0');
                key.SetValue(
                    Value{randomName(false), types[rng() % 8], std::vector<BYTE>(data.begin(), data.end())});
            }
        }
        Hive back = RoundTrip(h);
        ASSERT_EQ(back, h) << SerializeHive(h);
        // Writing the parsed hive must give the same text again, so saving repeatedly does not
        // change the file.
        ASSERT_EQ(SerializeHive(back), SerializeHive(h));
    }
}

TEST(HiveText, ReadsHandWrittenRegeditText) {
    // Uses forms the parser must accept from people: a byte order mark, Windows line ends, a
    // comment, blanks around the equals sign, hex data continued after a backslash, and the same
    // key opened twice in different case.
    std::string text = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                       "\r\n"
                       "; written by hand\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Product]\r\n"
                       "\"Interval\" = \"45\"\r\n"
                       "\"Flag\"=dword:0000000A\r\n"
                       "@=\"default\"\r\n"
                       "\"Blob\"=hex:01,02,\\\r\n"
                       "  03,04\r\n"
                       "\r\n"
                       "[hkey_current_user\\SOFTWARE\\product]\r\n"
                       "\"Interval\"=\"120\"\r\n"
                       "\"Multi\"=hex(7):61,00,00,00\r\n";
    Hive h;
    auto err = ParseHive(text, kRoot, h);
    ASSERT_FALSE(err) << err->line << ": " << err->message;
    const Key* k = h.Find({"SOFTWARE", "PRODUCT"});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->Name(), "Product"); // the first spelling is kept
    // Both headers lead to one key, so there is one subkey below the root rather than two that
    // differ in case.
    ASSERT_EQ(h.root.Subkeys().size(), 1u);
    EXPECT_EQ(k->FindValue("interval")->data, Lit("120\0")); // later line wins
    // Hex A is 10, stored with the lowest byte first.
    EXPECT_EQ(k->FindValue("Flag")->data, (std::vector<BYTE>{10, 0, 0, 0}));
    EXPECT_EQ(k->FindValue("")->data, Lit("default\0"));
    EXPECT_EQ(k->FindValue("Blob")->data, (std::vector<BYTE>{1, 2, 3, 4}));
    EXPECT_EQ(k->FindValue("Multi")->type, 7u);
}

TEST(HiveText, SyntaxErrorsNameTheLine) {
    const std::string header = "Windows Registry Editor Version 5.00\n";
    struct Case {
        std::string text;
        int line;
        std::string fragment;
    };
    std::vector<Case> cases = {
        {"", 1, "first line"},
        {"REGEDIT4\n[HKEY_CURRENT_USER\\a]\n", 1, "first line"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"Path\"=\"C:\\temp\"\n", 3, "unknown escape"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"Path\"=\"C:\\new\"\n", 3, "unknown escape"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"Name\"=\"open\n", 3, "closing quote"},
        {header + "\"Early\"=\"x\"\n", 2, "before the first [key]"},
        {header + "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", 2, "not under HKEY_CURRENT_USER"},
        {header + "[HKEY_CURRENT_USER\\a\\\\b]\n", 2, "empty name part"},
        {header + "[HKEY_CURRENT_USER\\a\n", 2, "must end with"},
        {header + "[-HKEY_CURRENT_USER\\a]\n", 2, "not supported"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=-\n", 3, "not supported"},
        {header + "[HKEY_CURRENT_USER\\a]\n\n\"x\"=hex:01,zz\n", 4, "hex byte"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=hex:01,\n", 3, "ends with a comma"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=hex:01,\\\n", 3, "past the end"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=dword:123456789\n", 3, "1 to 8 hex digits"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=\"a\" junk\n", 3, "after the quoted data"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\"=qword:1\n", 3, "unknown data form"},
        {header + "[HKEY_CURRENT_USER\\a]\nx=\"1\"\n", 3, "expected \"Name\"="},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\\x0\"=\"1\"\n", 3, "two hex digits"},
        {header + "[HKEY_CURRENT_USER\\a]\n\"x\\x00\"=\"1\"\n", 3, "zero byte"},
    };
    for (const Case& c : cases) {
        // The name set here shows afterwards whether the parser wrote to its output before it
        // failed.
        Hive h{Key("untouched")};
        auto err = ParseHive(c.text, kRoot, h);
        ASSERT_TRUE(err) << c.text;
        EXPECT_EQ(err->line, c.line) << c.text;
        EXPECT_NE(err->message.find(c.fragment), std::string::npos) << err->message;
        EXPECT_EQ(h.root.Name(), "untouched") << "a failed parse leaves the output alone";
    }
}

namespace {

// Each key's subkeys in strictly rising folded order, as FindSubkey and enumeration rely on.
bool SubkeysSorted(const Key& root) {
    // Uses a list of its own instead of recursion, so a deep hive costs heap memory and not stack.
    std::vector<const Key*> todo{&root};
    while (!todo.empty()) {
        const Key* k = todo.back();
        todo.pop_back();
        const auto& subs = k->Subkeys();
        for (std::size_t i = 0; i < subs.size(); ++i) {
            // Equal names fail too, so two subkeys that differ only in case are caught along with
            // a wrong order.
            if (i && platform::registry::FoldName(subs[i - 1].Name()) >=
                         platform::registry::FoldName(subs[i].Name()))
                return false;
            todo.push_back(&subs[i]);
        }
    }
    return true;
}

// One header with the given number of nested names. Each level repeats its own letter: 3 levels of
// length 2 give aa, bb and cc below the root, and after z it starts again at a.
std::string DeepHeader(int levels, std::size_t nameLength) {
    std::string h = "[HKEY_CURRENT_USER";
    for (int i = 0; i < levels; ++i)
        h += "\\" + std::string(nameLength, static_cast<char>('a' + i % 26));
    return h + "]\n";
}

} // namespace

// Names and depth beyond Windows' bounds fail the parse with the line; what is within them reads, writes
// back at about its own size and copies without exhausting the stack (the asan build runs this too).
TEST(HiveText, HostileHivesAreRefusedOrReadWhole) {
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    std::string siblings = header + "[HKEY_CURRENT_USER\\Big]\n";
    // Counts down, so a reader that kept the file's order would leave the subkeys unsorted.
    for (int i = 49999; i >= 0; --i) {
        char line[64];
        // A pair of lines takes 52 characters and the terminator, which fits the buffer.
        std::snprintf(line, sizeof line, "[HKEY_CURRENT_USER\\Big\\Key%05d]\n\"v\"=dword:%08x\n", i, i);
        siblings += line;
    }
    struct Case {
        const char* what;
        std::string text;
        int line; // 0: reads
        std::string fragment;
        std::vector<std::string> path; // a key that must then be there
    };
    std::vector<Case> cases = {
        {"512 levels of 255-character names", header + DeepHeader(512, 255) + "@=\"deep\"\n", 0, "",
         std::vector<std::string>(1, std::string(255, 'a'))},
        {"513 levels", header + DeepHeader(513, 1), 3, "more than 512 levels deep", {}},
        {"100 000 levels", header + DeepHeader(100000, 1), 3, "more than 512 levels deep", {}},
        {"a key name of 256 characters",
         header + "[HKEY_CURRENT_USER\\ok\\" + std::string(256, 'n') + "\\x]\n",
         3,
         "longer than 255",
         {}},
        {"a value name of 16 383 characters",
         header + "[HKEY_CURRENT_USER\\v]\n\"" + std::string(16383, 'v') + "\"=\"x\"\n",
         0,
         "",
         {"v"}},
        {"a value name of 16 384 characters",
         header + "[HKEY_CURRENT_USER\\v]\n\"a\"=\"x\"\n\"" + std::string(16384, 'v') + "\"=\"x\"\n",
         5,
         "longer than 16383",
         {}},
        {"50 000 siblings in reverse order", siblings, 0, "", {"big", "KEY00000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hive h;
        auto err = ParseHive(c.text, kRoot, h);
        // An expected error ends the case here; the checks below need a hive that was read.
        if (c.line) {
            ASSERT_TRUE(err);
            EXPECT_EQ(err->line, c.line);
            EXPECT_NE(err->message.find(c.fragment), std::string::npos) << err->message;
            EXPECT_LT(err->message.size(), 200u) << "a hostile name is shown shortened";
            continue;
        }
        ASSERT_FALSE(err) << err->line << ": " << err->message;
        EXPECT_NE(h.Find(c.path), nullptr);
        EXPECT_TRUE(SubkeysSorted(h.root));
        std::string text = SerializeHive(h);
        // Allows a quarter more than the input. In the deepest case, a header for each of the 512
        // levels would add up to about 33 million characters, against some 131 thousand read.
        EXPECT_LT(text.size(), c.text.size() + c.text.size() / 4)
            << "the text grows with the hive, not its depth";
        Hive copy = RoundTrip(h);
        EXPECT_EQ(copy, h);
    }
    Hive h;
    ASSERT_FALSE(ParseHive(siblings, kRoot, h));
    const Key* big = h.Find({"Big"});
    ASSERT_EQ(big->Subkeys().size(), 50000u);
    // The key that came last in the text is first after sorting.
    EXPECT_EQ(big->Subkeys().front().Name(), "Key00000");
    // 31337 is 7a69 in hex, so the data starts with 69 and 7a. The lookup ignores case in both the
    // key and the value name.
    EXPECT_EQ(big->FindSubkey("key31337")->FindValue("V")->data, (std::vector<BYTE>{0x69, 0x7a, 0, 0}));
}

// Keys on the way to a key with values need no line of their own; a key without subkeys or values keeps
// its line, or it would be lost.
TEST(HiveText, WritesALineForKeysWithValuesAndForLeaves) {
    // Keys are created out of order, and the text lists them sorted: Classes, Empty, Product.
    // SOFTWARE, Classes and deep only lead to other keys and get no header; the parser makes them
    // again from the longer paths.
    Hive h{Key(kRoot)};
    h.Create({"SOFTWARE", "Product"}).SetValue(Value{"Interval", 1, Lit("45\0")});
    h.Create({"SOFTWARE", "Empty"});
    h.Create({"SOFTWARE", "Classes", "deep", "leaf"});
    EXPECT_EQ(SerializeHive(h), "Windows Registry Editor Version 5.00\n"
                                "\n[HKEY_CURRENT_USER\\SOFTWARE\\Classes\\deep\\leaf]\n"
                                "\n[HKEY_CURRENT_USER\\SOFTWARE\\Empty]\n"
                                "\n[HKEY_CURRENT_USER\\SOFTWARE\\Product]\n\"Interval\"=\"45\"\n");
    EXPECT_EQ(RoundTrip(h), h);
    // An empty root is itself a leaf, so it keeps its header.
    EXPECT_EQ(SerializeHive(Hive{Key(kRoot)}),
              "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER]\n");
}
