/*
 * Checks the private-profile calls, which read and write INI files, against real files in a
 * temporary folder. Tests put a file in place, call the API with its Windows signature, and
 * compare the returned text and count, or the whole file byte by byte. String reads go mainly
 * through one helper that also watches the end of the buffer. A file can have a second copy in a
 * per-user store below the data directory, so the fixture points that directory into its own
 * folder before each test. The last test leaves files aside and edits INI text in memory.
 */
#include "platform/profile/profile.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/paths.h"
#include "platform/profile/ini_document.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using test_support::ReadFile;
using test_support::WriteFile;

// The INI path names a file that does not exist yet. Tests that need content write it first, and
// others count on its absence.
class ProfileTest : public ::testing::Test {
protected:
    // The data directory is state of the whole process, so it must be set before the first profile
    // call of a test. A write that goes to the per-user store then lands inside dir_.
    void SetUp() override { platform::SetDataDirectory(dir_.File("data")); }
    void TearDown() override { platform::SetDataDirectory(""); }

    // The buffer is one byte longer than the size passed on, and is filled with 0x7f. If the last
    // byte changes, the call wrote past its limit. The result is built from the returned count,
    // not from the terminator, so a wrong count shows up as a wrong text.
    std::string Get(const char* section, const char* key, const char* def = "dflt", DWORD size = 256) {
        std::string buf(size + 1, '\x7f');
        DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, ini_.c_str());
        EXPECT_EQ(buf[size], '\x7f') << "wrote past the buffer";
        return std::string(buf.data(), n);
    }

    // Must stay above ini_: members are initialised in order of declaration, and ini_ asks dir_
    // for its path.
    test_support::TempDir dir_{"profile_test"};
    std::string ini_ = dir_.File("prog.ini");
};

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
    // The error code belongs to the last call, so it is read before another profile call can
    // replace it.
    EXPECT_EQ(Get("Main", "key"), "dflt");
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The function returns an unsigned number, so a default of -7 comes back as 4294967289.
    EXPECT_EQ(GetPrivateProfileIntA("Main", "key", -7, ini_.c_str()), static_cast<UINT>(-7));

    WriteFile(ini_, "[Main]\nkey=1\n");
    EXPECT_EQ(Get("Other", "key"), "dflt");
    EXPECT_EQ(Get("Main", "nokey"), "dflt");
    EXPECT_EQ(Get("Main", "nokey", "trail  "), "trail") << "trailing blanks of the default go";
    // A null default counts as an empty one.
    EXPECT_EQ(Get("Main", "nokey", nullptr), "");
    EXPECT_EQ(Get("Main", "key"), "1");
}

TEST_F(ProfileTest, ValueIsCutToTheBufferAndTheCountIsReturned) {
    WriteFile(ini_, "[s]\nk=abcdef\n");
    // The size includes the terminator: with size 4, "abcdef" gives "abc" and the count 3. Size 7
    // is the first that holds all six characters, and size 1 has room for the terminator alone.
    struct Case {
        DWORD size;
        const char* text;
    } cases[] = {{1, ""}, {2, "a"}, {4, "abc"}, {6, "abcde"}, {7, "abcdef"}, {100, "abcdef"}};
    for (const Case& c : cases)
        EXPECT_EQ(Get("s", "k", "", c.size), c.text) << "size " << c.size;
    // The default is cut the same way.
    EXPECT_EQ(Get("s", "none", "0123456789", 5), "0123");

    // With size 0 there is no room even for a terminator, so nothing may be written and the count
    // is 0.
    char untouched = 'x';
    EXPECT_EQ(GetPrivateProfileStringA("s", "k", "", &untouched, 0, ini_.c_str()), 0u);
    EXPECT_EQ(untouched, 'x');
}

TEST_F(ProfileTest, NamesCompareCaseInsensitivelyAndValuesAreTrimmedAndUnquoted) {
    // Each line carries one reading rule: blanks inside the brackets and around the equals sign,
    // both kinds of quotes, a quote without its partner, a key given twice, a key without an
    // equals sign, and a section that comes back under another case.
    WriteFile(ini_, "; comment\r\n  [ Main Program ]  \r\n  IdleSeconds =  42  \r\nq=\"  spaced \"\r\n"
                    "s='x'\r\nhalf=\"x\r\nk=first\r\nK=second\r\nflag\r\n[main program]\r\nk=later\r\n");
    EXPECT_EQ(Get("MAIN PROGRAM", "idleseconds"), "42");
    EXPECT_EQ(Get("main program", "IDLESECONDS"), "42");
    // Trimming comes before the quotes are taken off, so blanks inside the quotes survive. That
    // makes quotes the way to keep them.
    EXPECT_EQ(Get("Main Program", "q"), "  spaced ");
    EXPECT_EQ(Get("Main Program", "s"), "x");
    // Quotes go only as a pair; a single one is part of the value.
    EXPECT_EQ(Get("Main Program", "half"), "\"x");
    EXPECT_EQ(Get("Main Program", "k"), "first") << "the first key of the first section answers";
    // A key without an equals sign exists with an empty value. Were it missing, the answer would
    // be "dflt".
    EXPECT_EQ(Get("Main Program", "flag"), "");
}

TEST_F(ProfileTest, IntegerReaderRules) {
    WriteFile(ini_, "[n]\na=42\nb=-5\nc=+7\nd=12abc\ne=abc\nf=\ng=4294967296\nh=4294967295\ni=0x10\n"
                    "j=99999999999999999999999999999999999999999999999999999999999999999999999999999\n");
    // Reading takes an optional sign and then digits up to the first other character, so "12abc"
    // gives 12 and "0x10" gives 0. The default answers for a missing key and for an empty value,
    // but not for text without digits: "abc" gives 0, not 1234.
    struct Case {
        const char* key;
        UINT value;
    } cases[] = {{"a", 42},          {"b", static_cast<UINT>(-5)},
                 {"c", 7},           {"d", 12},
                 {"e", 0},           {"f", 1234}, // empty value: the default
                 {"g", 0},                        // wraps modulo 2^32
                 {"h", 4294967295u}, {"i", 0},
                 {"missing", 1234}};
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileIntA("n", c.key, 1234, ini_.c_str()), c.value) << c.key;
    // A long digit string counts every digit, modulo 2^32.
    UINT expected = 0;
    // Repeats the reader's arithmetic: unsigned numbers wrap modulo 2^32 by the language's rules,
    // so no step overflows. The loop count has to match the number of nines in key j.
    for (int i = 0; i < 77; ++i)
        expected = expected * 10u + 9u;
    EXPECT_EQ(GetPrivateProfileIntA("n", "j", 0, ini_.c_str()), expected);
}

TEST_F(ProfileTest, WriteCreatesTheFileTheSectionAndTheKey) {
    // Takes the cases in turn: the first call makes the file and its section, the second adds to
    // that section, the third adds a section at the end, and the fourth finds the existing key
    // despite its different case.
    ASSERT_TRUE(WritePrivateProfileStringA("MAIN PROGRAM", "alwaysontop", "0", ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("MAIN PROGRAM", "idleseconds", "10", ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("PACKET FILTERS", "filtertcp", "1", ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("main program", "IDLESECONDS", "20", ini_.c_str()));
    // Names keep the spelling they were first written with, and the changed key stays in its place
    // without a second line.
    EXPECT_EQ(ReadFile(ini_),
              "[MAIN PROGRAM]\nalwaysontop=0\nidleseconds=20\n[PACKET FILTERS]\nfiltertcp=1\n");
    EXPECT_EQ(GetPrivateProfileIntA("Packet Filters", "FilterTcp", 0, ini_.c_str()), 1u);
}

TEST_F(ProfileTest, WriteLeavesTheRestOfTheFileAsItWas) {
    // Holds what a careless rewrite would lose: Windows line ends, comments, a blank line, bytes
    // that are not text, and a last line without an end.
    const std::string before = "; settings\r\n[A]\r\nx = 1 ; keep\r\n\r\n; about B\r\n[B]\r\ny=2\r\n"
                               "\x01\xff garbage\r\n[C]\r\nz=3";
    WriteFile(ini_, before);

    ASSERT_TRUE(WritePrivateProfileStringA("b", "Y", "20", ini_.c_str()));
    EXPECT_EQ(ReadFile(ini_), "; settings\r\n[A]\r\nx = 1 ; keep\r\n\r\n; about B\r\n[B]\r\ny=20\r\n"
                              "\x01\xff garbage\r\n[C]\r\nz=3\r\n"); // the last line gets its line end

    // A new key goes after the section's last line that is not blank or a comment. So w lands
    // above the blank line and the comment on B, which stay next to B. New lines take the file's
    // own \r\n.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "w", "new", ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("C", "v", "end", ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("D", "u", "4", ini_.c_str()));
    EXPECT_EQ(ReadFile(ini_), "; settings\r\n[A]\r\nx = 1 ; keep\r\nw=new\r\n\r\n; about B\r\n[B]\r\ny=20\r\n"
                              "\x01\xff garbage\r\n[C]\r\nz=3\r\nv=end\r\n[D]\r\nu=4\r\n");

    // A null value deletes the key's whole line, with the comment behind it. A null key deletes
    // the section, from its header to the next one.
    ASSERT_TRUE(WritePrivateProfileStringA("A", "x", nullptr, ini_.c_str()));
    ASSERT_TRUE(WritePrivateProfileStringA("C", nullptr, nullptr, ini_.c_str()));
    EXPECT_EQ(ReadFile(ini_), "; settings\r\n[A]\r\nw=new\r\n\r\n; about B\r\n[B]\r\ny=20\r\n"
                              "\x01\xff garbage\r\n[D]\r\nu=4\r\n");
}

TEST_F(ProfileTest, NameListsAreDoublyTerminatedAndCut) {
    WriteFile(ini_, "[one]\na=1\nbb=2\n[two]\n");
    char buf[32];
    DWORD n = GetPrivateProfileStringA("one", nullptr, "", buf, sizeof buf, ini_.c_str());
    // The count leaves out the second of the two closing zeros: "a", zero, "bb", zero makes 5, and
    // comparing n + 1 bytes takes in the final zero as well.
    EXPECT_EQ(std::string(buf, n + 1), std::string("a\0bb\0", 6));
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, ini_.c_str());
    EXPECT_EQ(std::string(buf, n + 1), std::string("one\0two\0", 9));
    // A list that is cut still ends in two zeros, and the count is the size less 2. Of "one" and
    // "two" in 6 bytes, "one" and its zero fill the first four, and the last two bytes are zeros.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 6, ini_.c_str());
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buf, 6), std::string("one\0t\0", 6).substr(0, 4) + std::string("\0\0", 2));
}

TEST_F(ProfileTest, WindowsPathsMapToTheLinuxFile) {
    std::string windows = platform::ToWindowsPath(ini_);
    ASSERT_EQ(windows.substr(0, 3), "Z:\\");
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "v", windows.c_str()));
    EXPECT_EQ(ReadFile(ini_), "[s]\nk=v\n");
}

TEST_F(ProfileTest, TextsWithLineBreaksAreRefused) {
    // Written as it stands, this value would add a section header and another key to the file.
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "1\n[evil]\nk=2", ini_.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(WritePrivateProfileStringA("s\r", "k", "1", ini_.c_str()));
    // Neither refused call may leave an empty file behind.
    EXPECT_FALSE(fs::exists(ini_));
}

TEST_F(ProfileTest, UnreadableOrUnwritableFilesFailWithoutHarm) {
    // A folder where the file should be: it can be neither read nor replaced, even by root.
    fs::create_directory(ini_);
    EXPECT_EQ(Get("s", "k"), "dflt");
    EXPECT_EQ(GetPrivateProfileIntA("s", "k", 3, ini_.c_str()), 3u);
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", ini_.c_str()));
    EXPECT_TRUE(fs::is_directory(ini_));

    // A file where the folder should be.
    std::string blocked = dir_.File("plain");
    // The path below goes through a plain file as if it were a folder, so no file can be created
    // there.
    WriteFile(blocked, "x");
    EXPECT_FALSE(WritePrivateProfileStringA("s", "k", "v", (blocked + "/a.ini").c_str()));
    EXPECT_EQ(ReadFile(blocked), "x");
}

// A full file system: the write fails, and the file and its folder are as they were.
TEST_F(ProfileTest, AFullFileSystemLosesNothing) {
    std::string folder = dir_.File("full");
    fs::create_directory(folder);
    std::string ini = folder + "/prog.ini";
    // The body runs inside the helper. A text that comes back is used as the reason to skip the
    // test; an empty one means there is nothing to skip.
    std::string skipped =
        test_support::RunOnSmallFileSystem(folder, test_support::SmallFileSystem::Full, [&] {
            // The file as it stands, written once the filler has given back room for it.
            fs::remove(folder + "/filler");
            WriteFile(ini, "[s]\nk=1\n");
            {
                // Writes single bytes until the stream fails. The inner scope closes the filler,
                // so no output of its own is pending when the profile write starts.
                std::ofstream filler(folder + "/filler");
                while (filler.put('x'))
                    ;
            }
            EXPECT_FALSE(WritePrivateProfileStringA("s", "k", std::string(8192, 'v').c_str(), ini.c_str()));
            EXPECT_EQ(ReadFile(ini), "[s]\nk=1\n");
            // A half-written temporary file must not stay behind after the failure.
            for (const auto& e : fs::directory_iterator(folder))
                EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
        });
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

TEST_F(ProfileTest, PerUserStoreCopyIsReadAndWrittenFirst) {
    // A program folder that could not be written keeps its file in the store; once there, both reads
    // and writes use it.
    WriteFile(ini_, "[s]\nk=beside\n");
    // The store repeats the file's whole path below its own folder, so files of the same name from
    // different folders stay apart.
    std::string storePath = platform::DataDirectory() + "/store" + ini_;
    fs::create_directories(fs::path(storePath).parent_path());
    WriteFile(storePath, "[s]\nk=store\n");
    EXPECT_EQ(Get("s", "k"), "store");
    ASSERT_TRUE(WritePrivateProfileStringA("s", "k", "again", ini_.c_str()));
    EXPECT_EQ(ReadFile(storePath), "[s]\nk=again\n");
    EXPECT_EQ(ReadFile(ini_), "[s]\nk=beside\n");
}

TEST_F(ProfileTest, ReadOnlyFileAsOrdinaryUserGoesToTheStore) {
    // Permission bits do not hold root back: the write would change the file in place, and the
    // checks below would fail.
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    WriteFile(ini_, "[s]\nk=1\n");
    fs::permissions(ini_, fs::perms::owner_read);
    EXPECT_TRUE(WritePrivateProfileStringA("s", "k", "2", ini_.c_str()));
    EXPECT_EQ(ReadFile(ini_), "[s]\nk=1\n");
    // The new value can only come from the store, as the file beside the program still says 1.
    EXPECT_EQ(Get("s", "k"), "2");
}

TEST_F(ProfileTest, GarbageHugeLinesAndMissingLineEndsDoNotStopTheReader) {
    std::string text = "[s]\na=1\n";
    // The factor is odd, so 256 steps in a row give each byte value once, and 4096 steps give each
    // 16 times, line feeds among them.
    for (int i = 0; i < 4096; ++i)
        text += static_cast<char>((i * 7919) & 0xff); // binary bytes, zeros and stray brackets included
    text += "\n";
    text += std::string(10 * 1024 * 1024, 'x'); // one 10 MB line
    text += "\n[t]\nb=";
    text += std::string(1000, '7');
    text += "\n[u]\nc=last"; // no line end at the end of the file
    WriteFile(ini_, text);

    // Sections behind the damage must still be found. Four bytes hold three of the thousand
    // sevens.
    EXPECT_EQ(Get("t", "b", "", 4), "777");
    EXPECT_EQ(Get("u", "c"), "last");
    ASSERT_TRUE(WritePrivateProfileStringA("u", "d", "new", ini_.c_str()));
    std::string after = ReadFile(ini_);
    // Adding a key may change nothing before it, except that the last line gets its end.
    EXPECT_EQ(after, text + "\nd=new\n");
}

TEST(IniDocument, EditsTouchOnlyTheirLines) {
    // The expected texts show where a line goes and which line end it takes: \r\n if the text uses
    // it, otherwise \n. Lines before the first header belong to no section and stay.
    struct Case {
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    } cases[] = {
        {"", "s", "k", "[s]\nk=v\n"},
        {"[s]", "s", "k", "[s]\nk=v\n"},
        {"[s]\r\n", "S", "k", "[s]\r\nk=v\r\n"},
        {"[s]\nk = old ; c\nj=1\n", "s", "K", "[s]\nk=v\nj=1\n"},
        {"[s]\nj=1\n\n[t]\n", "s", "k", "[s]\nj=1\nk=v\n\n[t]\n"},
        {"x=1\n[t]\nk=1", "t", "k", "x=1\n[t]\nk=v\n"},
        {"[t]\r\nk=1\r\nj=2", "t", "k", "[t]\r\nk=v\r\nj=2\r\n"},
        {"[t]\nk=1", "s", "k", "[t]\nk=1\n[s]\nk=v\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        // Edits the string in place, so each case starts from a fresh copy.
        platform::ini::SetValue(text, c.section, c.key, "v");
        EXPECT_EQ(text, c.after) << "before: " << c.before;
    }
    // Deletions leave a last line that ends too.
    std::string text = "[s]\nk=1\nj=2\n[t]\nx=3";
    platform::ini::DeleteKey(text, "s", "j");
    EXPECT_EQ(text, "[s]\nk=1\n[t]\nx=3\n");
    text = "[s]\nk=1\n[t]\nx=3";
    platform::ini::DeleteSection(text, "s");
    EXPECT_EQ(text, "[t]\nx=3\n");
}

} // namespace
