/*
 * Checks CServicesParser, which reads lines of the form name port/protocol into a list and finds
 * names by port and protocol number. Making a table loads its file, and LoadFile loads it again;
 * either way lookups are off afterwards, so SetLookupEnabled has to come before FindService gives
 * a name. ParseLine adds a single line without a file. The newest entry stands first in the list,
 * and FindService has to give the same answer as a walk from First.
 */
#include "monitor/config/services_parser.h"

#include "tests/monitor/config/config_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// A copy of one table entry. It owns its name, so it stays valid after the table is gone.
struct Added {
    WORD port;
    BYTE protocol;
    std::string name;
};

std::vector<Added> EntriesOf(const CServicesParser& table) {
    std::vector<Added> out;
    for (const CServicesParser::Entry* e = table.First(); e; e = e->next)
        out.push_back({e->port, e->protocol, e->name});
    return out;
}

// The name runs to the first space, so a tab does not end it and may even be part of it. The port
// is read as strtoul reads it and must lie in 1 to 65535: 0x50 stops at the x and gives 0, and -1
// becomes 4294967295, so both are refused. The protocol is the word after the slash, in either
// case, and text between port and slash is passed over, as in "7 x/udp".
TEST(CServicesParser, LineGrammar) {
    struct Case {
        const char* line;
        bool added;
        WORD port;
        BYTE protocol;
        const char* name;
    } cases[] = {
        {"ftp 21/tcp fileserver\n", true, 21, 6, "ftp"},
        {"   ftp   21/TCP\r\n", true, 21, 6, "ftp"},
        {"# ftp 21/tcp\n", false, 0, 0, nullptr},
        {"\n", false, 0, 0, nullptr},
        {"\r\n", false, 0, 0, nullptr},
        {"", false, 0, 0, nullptr},
        {"   \n", false, 0, 0, nullptr},
        {"zero 0/tcp\n", false, 0, 0, nullptr},
        {"big 70000/tcp\n", false, 0, 0, nullptr},
        {"max 65535/udp\n", true, 65535, 17, "max"},
        {"plus +80/tcp\n", true, 80, 6, "plus"},
        {"hex 0x50/tcp\n", false, 0, 0, nullptr},
        {"minus -1/tcp\n", false, 0, 0, nullptr},
        {"wrapped -4294967295/tcp\n", true, 1, 6, "wrapped"}, // negation modulo 2^32, as strtoul does
        {"huge 99999999999999999999/tcp\n", false, 0, 0, nullptr},
        {"s 9/sctp\n", false, 0, 0, nullptr},
        {"d 9/UDP\n", true, 9, 17, "d"},
        {"p 7/icmp\n", true, 7, 1, "p"},
        {"t 7/tcpx\n", false, 0, 0, nullptr},
        {"t 7/tc\n", false, 0, 0, nullptr},
        {"t 7/tcp\tx\n", false, 0, 0, nullptr}, // the word ends at a space, CR or LF only
        {"echo\t7/tcp\n", false, 0, 0, nullptr},
        {"\techo 7/tcp\n", true, 7, 6, "\techo"},
        {"noslash 7 tcp\n", false, 0, 0, nullptr},
        {"gap 7 x/udp\n", true, 7, 17, "gap"},
        {"tab \t25/tcp\n", true, 25, 6, "tab"},
        {"eof 25/tcp", true, 25, 6, "eof"},
        {"noport /tcp\n", false, 0, 0, nullptr},
        {"noname\n", false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        // A new table for each line, so that whatever it holds came from that line.
        CServicesParser table("");
        table.ParseLine(c.line);
        std::vector<Added> got = EntriesOf(table);
        if (!c.added) {
            EXPECT_TRUE(got.empty()) << "line: " << c.line;
            continue;
        }
        // Stops the test on a wrong count, since the lines below read the first element.
        ASSERT_EQ(got.size(), 1u) << "line: " << c.line;
        EXPECT_EQ(got[0].port, c.port) << c.line;
        EXPECT_EQ(got[0].protocol, c.protocol) << c.line;
        EXPECT_EQ(got[0].name, c.name) << c.line;
    }
}

TEST(CServicesParser, LookupsAreOffUntilSwitchedOnAndTheLineReadLastWins) {
    ConfigDir dir;
    std::string path = dir.File("services");
    WriteFile(path, "beta 80/udp\nalpha 80/udp\nweb 80/tcp\n");
    CServicesParser table(path.c_str());
    EXPECT_EQ(table.FindService(80, 17), nullptr);
    EXPECT_EQ(table.SetLookupEnabled(1), 0);
    // Both beta and alpha are 80/udp; alpha stands later in the file and wins.
    EXPECT_STREQ(table.FindService(80, 17), "alpha");
    EXPECT_STREQ(table.FindService(80, 6), "web");
    EXPECT_EQ(table.FindService(80, 1), nullptr);
    EXPECT_EQ(table.FindService(81, 6), nullptr);
    // The return value is the state before the call, here on.
    EXPECT_EQ(table.SetLookupEnabled(0), 1);
    EXPECT_EQ(table.FindService(80, 6), nullptr);

    table.SetLookupEnabled(1);
    EXPECT_EQ(table.LoadFile(), 1);
    EXPECT_EQ(table.FindService(80, 6), nullptr) << "every load switches lookups off";
    EXPECT_EQ(table.SetLookupEnabled(1), 0);
    EXPECT_STREQ(table.FindService(80, 6), "web");
    // Three entries and not six, though the file was read twice.
    EXPECT_EQ(EntriesOf(table).size(), 3u) << "a reload starts from an empty table";
}

// Compares the index with a plain walk of the list. 5000 lines share 64 ports and three known
// protocols, so most keys occur many times and the rule that the newest wins is tried hard. The
// fixed seed gives the same lines in each run.
TEST(CServicesParser, IndexAnswersAsTheListOrderDoes) {
    std::mt19937 rng(7);
    CServicesParser table("");
    const char* protocols[] = {"tcp", "udp", "icmp", "sctp"};
    for (int i = 0; i < 5000; ++i) {
        std::string line = "n";
        line.append(std::to_string(i)).append(" ").append(std::to_string(rng() % 64));
        line.append("/").append(protocols[rng() % 4]);
        table.ParseLine(line.c_str());
    }
    table.SetLookupEnabled(1);
    for (WORD port = 0; port < 70; ++port) {
        // Ports 64 to 69 and protocol 50 do not occur in the lines, and neither port 0 nor sctp is
        // added, so misses are compared too.
        for (BYTE protocol : {BYTE(1), BYTE(6), BYTE(17), BYTE(50)}) {
            // The first match from the front is the newest entry; it stays null when there is
            // none.
            const char* walked = nullptr;
            for (const CServicesParser::Entry* e = table.First(); e; e = e->next)
                if (e->port == port && e->protocol == protocol) {
                    walked = e->name;
                    break;
                }
            EXPECT_EQ(table.FindService(port, protocol), walked) << port << "/" << int(protocol);
        }
    }
}

TEST(CServicesParser, FileReadingSurvivesBadInput) {
    ConfigDir dir;
    std::string path = dir.File("services");
    std::string text = "first 1/tcp\n";
    text += std::string(10 * 1024 * 1024, 'y'); // one 10 MB line, read in pieces
    text += "\n";
    // The length 13 is given because the text starts with a zero byte, at which a plain C string
    // would end.
    text += std::string("\x00\xff bin 2/tcp\n", 13); // a zero ends what the line parser sees
    // A piece boundary: 299 characters per piece, so the name of this line starts a new piece.
    text += std::string(299, 'z') + "split 3/udp\n";
    // 131 is odd, so the low byte takes all 256 values in turn, line ends and zeros among them.
    for (int i = 0; i < 2000; ++i)
        text += static_cast<char>((i * 131) & 0xff);
    text += "\nlast 4/icmp"; // no line end at the end of the file
    WriteFile(path, text);

    CServicesParser table(path.c_str());
    table.SetLookupEnabled(1);
    EXPECT_STREQ(table.FindService(1, 6), "first");
    EXPECT_EQ(table.FindService(2, 6), nullptr);
    EXPECT_STREQ(table.FindService(3, 17), "split");
    EXPECT_STREQ(table.FindService(4, 1), "last");
}

TEST(CServicesParser, MissingEmptyOrUnreadableFilesGiveAnEmptyTable) {
    ConfigDir dir;
    CServicesParser missing(dir.File("none").c_str());
    EXPECT_EQ(missing.First(), nullptr);
    // LoadFile returns 0 when the file cannot be read and 1 for an empty one, though the table is
    // empty in both cases.
    EXPECT_EQ(missing.LoadFile(), 0);

    WriteFile(dir.File("empty"), "");
    CServicesParser empty(dir.File("empty").c_str());
    EXPECT_EQ(empty.LoadFile(), 1);
    EXPECT_EQ(empty.First(), nullptr);

    // On Linux a folder can be opened for reading and only the read fails, so a successful open is
    // not enough to report a load.
    std::filesystem::create_directory(dir.File("folder"));
    CServicesParser folder(dir.File("folder").c_str());
    EXPECT_EQ(folder.First(), nullptr);
    EXPECT_EQ(folder.LoadFile(), 0);

    CServicesParser longPath(std::string(400, 'p').c_str());
    // A given path of 400 characters is cut to 259.
    EXPECT_EQ(std::string(longPath.GetPath()).size(), 259u);
}

TEST(CServicesParser, DefaultPathIsBesideTheExecutable) {
    ConfigDir dir;
    platform::SetExecutablePathForTesting(dir.File("mon.exe"));
    WriteFile(dir.File("services"), "mine 5/tcp\n");
    CServicesParser table;
    // GetPath gives the path in its Windows form even though the file was written under its native
    // one.
    EXPECT_EQ(std::string(table.GetPath()), platform::ToWindowsPath(dir.File("services")));
    table.SetLookupEnabled(1);
    EXPECT_STREQ(table.FindService(5, 6), "mine");

    // A default path that is too long is left empty, not cut, so no other file is read by mistake.
    platform::SetExecutablePathForTesting(std::string("/") + std::string(300, 'd') + "/mon");
    CServicesParser tooLong;
    EXPECT_STREQ(tooLong.GetPath(), "");
    EXPECT_EQ(tooLong.First(), nullptr);
}

TEST(CServicesParser, TheBuildPutsTheSystemServicesBesideTheProgram) {
    // The test program lies in the same folder as the program.
    CServicesParser table;
    ASSERT_NE(table.First(), nullptr) << "no services file beside " << platform::ExecutablePath();
    // The table is loaded, but lookups are still off, so even a known service is not found.
    EXPECT_EQ(table.FindService(80, 6), nullptr);
    table.SetLookupEnabled(1);
    EXPECT_STREQ(table.FindService(80, 6), "http");
    EXPECT_STREQ(table.FindService(22, 6), "ssh");
    EXPECT_STREQ(table.FindService(53, 17), "domain");
}

} // namespace
