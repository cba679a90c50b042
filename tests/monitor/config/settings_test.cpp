/*
 * Checks CSettings, which reads its file when it is made and writes it back when it is destroyed.
 * For that reason the tests put the object in a block of its own and look at the file after the
 * block; a change to a member reaches the disk only then. The file is the one named by the caller
 * or the one beside the executable, whose path must be set first. The older keys are read
 * leniently and written back as the numbers understood, while ipv6 is read strictly and a bad text
 * is reported through Problems.
 */
#include "monitor/config/settings.h"

#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(CSettings, WithoutAFileTheDefaultsAreUsedAndWrittenAtTheEnd) {
    ConfigDir dir;
    std::string path = dir.File("mon.ini");
    {
        CSettings s(path.c_str());
        EXPECT_EQ(s.idlemilliseconds, 10000u);
        EXPECT_EQ(s.srcport, 6346);
        EXPECT_EQ(s.proto, 50);
        EXPECT_EQ(s.traffic, 100);
        EXPECT_EQ(s.filtertcp, 0);
        EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before the end";
    }
    EXPECT_EQ(ReadFile(path), kDefaultFile);
}

TEST(CSettings, TheFileBesideTheExecutableIsReadAtStartAndRewrittenAtTheEnd) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting(dir.File("ravelink-patch"));
    WriteFile(dir.File("ravelink-patch.ini"),
              "; kept\n[connection parameters]\nSRCADDR = -5\nproto=6\n[Packet Filters]\nfilterudp=1\n");
    {
        CSettings s;
        EXPECT_EQ(s.srcaddr, -5);
        EXPECT_EQ(s.proto, 6);
        EXPECT_EQ(s.filterudp, 1);
        EXPECT_EQ(s.destaddr, 120);
        s.traffic = 7; // a host's change reaches the file at the end
    }
    // The comment, the order and the spelling SRCADDR of the file are kept. Missing keys are added
    // at the end of their section, and the missing section goes at the end of the file.
    EXPECT_EQ(ReadFile(dir.File("ravelink-patch.ini")),
              "; kept\n[connection parameters]\nSRCADDR=-5\nproto=6\ndestaddr=120\nsrcport=6346\n"
              "destport=6346\ntraffic=7\nbs=6346\nabs=6346\n[Packet Filters]\nfilterudp=1\nfiltertcp=0\n"
              "filtericmp=0\n[MAIN PROGRAM]\nalwaysontop=0\nnsresolve=0\nportresolve=0\nidleseconds=10\n");
    CSettings again;
    EXPECT_EQ(again.traffic, 7);
}

TEST(CSettings, AFileWithoutAFinalLineEndIsWrittenBackWithOne) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting(dir.File("ravelink-patch"));
    std::string edited = kDefaultFile;
    // The nine characters replaced include the line end, so the file now stops right after abs=5.
    edited.replace(edited.find("abs=6346\n"), 9, "abs=5"); // as an editor that adds no line end leaves it
    WriteFile(dir.File("ravelink-patch.ini"), edited);
    { CSettings s; }
    // Nothing but the line end is added; the edited value and the rest of the text come back as
    // they were.
    EXPECT_EQ(ReadFile(dir.File("ravelink-patch.ini")), edited + "\n");
}

TEST(CSettings, Ipv6ProgramsAndDnsNamesAreWrittenOnlyOnceSet) {
    ConfigDir dir;
    std::string path = dir.File("mon.ini");
    {
        CSettings s(path.c_str());
        EXPECT_EQ(s.ipv6, 0);
        EXPECT_EQ(s.programs, 0);
        EXPECT_EQ(s.dnsnames, 0);
    }
    EXPECT_EQ(ReadFile(path), kDefaultFile) << "a file that never had them keeps its form";
    {
        CSettings s(path.c_str());
        s.ipv6 = 1;
    }
    // Only ipv6 was set, but programs is written along with it.
    EXPECT_NE(ReadFile(path).find("ipv6=1\nprograms=0\n"), std::string::npos) << ReadFile(path);
    {
        CSettings s(path.c_str());
        EXPECT_EQ(s.ipv6, 1);
        // All of these switches are 0 again, as in a file that never had them, but leaving the
        // keys out now would let the old ipv6=1 stand.
        s.ipv6 = 0; // switched off again: the file must say so
    }
    EXPECT_NE(ReadFile(path).find("ipv6=0\nprograms=0\n"), std::string::npos) << ReadFile(path);
    {
        CSettings again(path.c_str());
        EXPECT_EQ(again.ipv6, 0);
    }

    // dnsnames alone is enough to write them, and reads back.
    std::string other = dir.File("names.ini");
    {
        CSettings s(other.c_str());
        s.dnsnames = 1;
    }
    EXPECT_NE(ReadFile(other).find("ipv6=0\nprograms=0\ndnsnames=1\n"), std::string::npos) << ReadFile(other);
    CSettings named(other.c_str());
    EXPECT_EQ(named.dnsnames, 1);
    EXPECT_EQ(named.nsresolve, 0) << "the two settings stay apart";
}

// The keys added beyond the original fifteen take only 0 or 1; anything else is said once, the default is
// used, and the file keeps its text until the setting is changed.
TEST(CSettings, AddedSwitchesAreReadStrictlyAndABadTextIsSaidAndKept) {
    // Spaces around the digit and a leading zero are accepted; a sign, trailing letters, an empty
    // text or a number that is too large are not. The last text is a terminal escape sequence,
    // which must not reach the message unchanged.
    struct Case {
        const char* text; // of ipv6=
        INT value;
        bool said;
    } cases[] = {
        {"1", 1, false},  {"0", 0, false}, {" 1 ", 1, false}, {"99999999999", 0, true},
        {"2", 0, true},   {"-1", 0, true}, {"+1", 0, true},   {"1x", 0, true},
        {"abc", 0, true}, {"", 0, true},   {"01", 1, false},  {"\x1b[2J", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ConfigDir dir;
        std::string path = dir.File("m.ini");
        std::string line = std::string("ipv6=") + c.text;
        WriteFile(path, "[MAIN PROGRAM]\n" + line + "\n");
        {
            CSettings s(path.c_str());
            EXPECT_EQ(s.ipv6, c.value);
            EXPECT_EQ(s.programs, 0);
            // Only ipv6 can be at fault here: programs is missing from the file, which is not a
            // problem and gives 0.
            ASSERT_EQ(s.Problems().size(), c.said ? 1u : 0u);
            if (c.said) {
                const std::string& said = s.Problems()[0];
                EXPECT_EQ(said.find('\n'), std::string::npos);
                EXPECT_EQ(said.find('\x1b'), std::string::npos) << "control bytes are not printed";
                // Searching backwards from position 0 checks that the message starts with the
                // file's path and the key.
                EXPECT_EQ(said.rfind(path + ": ipv6=", 0), 0u) << said;
                EXPECT_NE(said.find("[MAIN PROGRAM] is not 0 or 1; the default 0 is used"), std::string::npos)
                    << said;
            }
        }
        if (c.said) { // kept for the person to mend, and said again at the next start
            EXPECT_NE(ReadFile(path).find(line + "\n"), std::string::npos) << ReadFile(path);
        }
        // Reads the file the first object wrote, so a bad text must have survived the rewriting to
        // be reported again.
        CSettings again(path.c_str());
        EXPECT_EQ(again.ipv6, c.value);
        EXPECT_EQ(again.Problems().size(), c.said ? 1u : 0u);
    }

    // A bad text that the host then changes is replaced by the new value.
    ConfigDir dir;
    std::string path = dir.File("m.ini");
    // Here ipv6 is bad and programs is good; the bad one falls back to its default without
    // affecting its neighbour.
    WriteFile(path, "[MAIN PROGRAM]\nipv6=7\nprograms=1\n");
    {
        CSettings s(path.c_str());
        EXPECT_EQ(s.programs, 1);
        s.ipv6 = 1;
    }
    EXPECT_NE(ReadFile(path).find("ipv6=1\nprograms=1\n"), std::string::npos) << ReadFile(path);
}

TEST(CSettings, TheOriginalKeysKeepTheProfileReadingWithoutAWord) {
    ConfigDir dir;
    std::string path = dir.File("m.ini");
    WriteFile(path, "[MAIN PROGRAM]\nnsresolve=99999999999\nportresolve=abc\n"
                    "[CONNECTION PARAMETERS]\nsrcaddr=-5x\nproto=+7\n");
    {
        CSettings s(path.c_str());
        EXPECT_EQ(s.nsresolve, 1215752191); // 99999999999 modulo 2^32, as GetPrivateProfileIntA gives it
        EXPECT_EQ(s.portresolve, 0);
        EXPECT_EQ(s.srcaddr, -5);
        EXPECT_EQ(s.proto, 7);
        EXPECT_TRUE(s.Problems().empty());
    }
    std::string text = ReadFile(path);
    // What was read is written back as a plain number, so the letters of abc and the x of -5x are
    // gone from the file.
    EXPECT_NE(text.find("nsresolve=1215752191\nportresolve=0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("srcaddr=-5\nproto=7\n"), std::string::npos) << text;
}

// The seconds are multiplied by 1000 in 32 bits and divided by 1000 again for writing, so large
// values do not come back as they were: 5000000 gives 5000000000, which wraps to 705032704 and is
// written as 705032. A text that is no number, or an empty one, gives 0 and not the default of 10
// seconds.
TEST(CSettings, IdleSecondsConversions) {
    struct Case {
        const char* text;
        DWORD milliseconds;
        const char* written;
    } cases[] = {
        {"abc", 0, "0"},
        {"-1", 4294967295u * 1000u, "4294966"}, // (2^32 - 1000) / 1000
        {"4294968", 4294968u * 1000u, "0"},     // 4294968000 wraps to 704
        {"5000000", 5000000u * 1000u, "705032"},
        {"30", 30000, "30"},
        {"", 0, "0"},
    };
    for (const Case& c : cases) {
        ConfigDir dir;
        std::string path = dir.File("m.ini");
        WriteFile(path, std::string("[MAIN PROGRAM]\nidleseconds=") + c.text + "\n");
        {
            CSettings s(path.c_str());
            EXPECT_EQ(s.idlemilliseconds, c.milliseconds) << c.text;
        }
        char buf[32];
        // Opened after the settings object has ended, so this reads the text it wrote.
        CIniFile ini(path.c_str());
        ini.ReadString("MAIN PROGRAM", "idleseconds", "", buf, sizeof buf);
        EXPECT_STREQ(buf, c.written) << c.text;
    }
}

TEST(CSettings, AnUnusableFileLeavesTheDefaultsAndNoHarm) {
    ConfigDir dir;
    std::string folder = dir.File("mon.ini");
    // A folder stands where the file should be, so it can be neither read nor written. The
    // defaults apply, and the end must not replace or remove the folder.
    std::filesystem::create_directory(folder);
    {
        CSettings s(folder.c_str());
        EXPECT_EQ(s.idlemilliseconds, 10000u);
        EXPECT_EQ(s.bs, 6346);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    WriteFile(dir.File("file"), "x");
    // The parent of this path is a plain file, so the settings file cannot be created there
    // either.
    CSettings underAFile(dir.File("file/mon.ini").c_str());
    EXPECT_EQ(underAFile.abs, 6346);
}

TEST(CSettings, GarbageInTheFileDoesNotHideTheKeysAfterIt) {
    ConfigDir dir;
    std::string path = dir.File("g.ini");
    // The length 7 is given because the text starts with a zero byte.
    std::string text("\x00\xff\xfe[\x01]\n", 7);
    text += std::string(10 * 1024 * 1024, '=');
    // The line "[bad" has no closing bracket and still starts a new section, so the idleseconds
    // after it does not belong to MAIN PROGRAM. The value 3 for nsresolve is kept as it is, since
    // this key is not limited to 0 and 1.
    text += "\n[MAIN PROGRAM]\nnsresolve=3\n[bad\nidleseconds=9";
    WriteFile(path, text);
    CSettings s(path.c_str());
    EXPECT_EQ(s.nsresolve, 3);
    EXPECT_EQ(s.idlemilliseconds, 10000u) << "the key lies in another section";
}

} // namespace
