// ravelink-monitor end to end: it replays capture files the test writes and prints the table and the log a
// user would see. A copy of the program runs from the test's folder, so that its settings file is the
// test's own.
#include "tests/monitor/engine/packets.h"
#include "tests/monitor/host/run_program.h"
#include "tests/support/capture_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

using namespace test_support;
using test_support::CaptureFileWriter;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

void Append(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    for (std::uint32_t w : words)
        Put32(b, w);
    return b;
}

// The engine's warning about its log, as the message box has it.
std::string CPacketLogWarning(const std::string& path) {
    return "Cannot open log file \"" + path +
           "\" for writing!\r\nThe logging will be disabled.\r\nYou could enable it from the Settings.";
}

// The packets of the printed counter line.
long long CounterPackets(const std::string& counter) {
    long long n = -1;
    std::sscanf(counter.c_str(), "All packets: %lld", &n);
    return n;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        cells.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos)
            return cells;
        start = tab + 1;
    }
}

class MonitorReplayTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::copy_file(MONITOR_PROGRAM, program_); }

    test_support::Finished Monitor(std::vector<std::string> args) {
        args.insert(args.begin(), program_);
        return test_support::Run(args, dir_.File("out"), dir_.File("err"));
    }
    std::string Out() const { return test_support::ReadFile(dir_.File("out")); }
    std::string Err() const { return test_support::ReadFile(dir_.File("err")); }
    std::set<std::string> FilesInFolder() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The table's rows as cells; columns 6 and 7 depend on when the once-a-second refresh came, so they
    // are checked to be empty or a number and then left out.
    std::vector<std::vector<std::string>> TableRows() {
        std::vector<std::string> lines = Lines(Out());
        EXPECT_GE(lines.size(), 2u) << Out() << Err();
        if (lines.size() < 2)
            return {};
        EXPECT_EQ(lines.front(),
                  "Source\tSrc port\tDestination\tDst port\tProtocol\tBytes\tSince refresh\tBytes/s");
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            std::vector<std::string> cells = Split(lines[i]);
            EXPECT_EQ(cells.size(), 8u) << lines[i];
            if (cells.size() != 8)
                continue;
            for (int c : {6, 7})
                EXPECT_EQ(cells[c].find_first_not_of("0123456789"), std::string::npos) << lines[i];
            cells.resize(6);
            rows.push_back(cells);
        }
        counter_ = lines.back();
        return rows;
    }

    // The frames every replay test uses, in this order. The test's packets carry counting bytes where
    // the fragment offset goes: `unfragmented` clears it, so that a capture filter sees their ports.
    static void WriteTraffic(CaptureFileWriter& w, bool unfragmented = false) {
        auto Frame = [unfragmented](const Bytes& ip) {
            Bytes f = test_support::Frame(ip);
            if (unfragmented && f.size() > 21)
                f[20] = f[21] = 0;
            return f;
        };
        std::uint64_t t = 1700000000ull * 1000000;
        Bytes a = Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 60);
        for (int i = 0; i < 3; ++i)
            w.Add(Frame(a), t++);
        w.Add(Frame(Ip(17, "10.0.0.1", 53, "192.168.0.2", 1025, 80)), t++);
        w.Add(Frame(Ip(6, "10.0.0.5", 40000, "10.0.0.6", 80, 40)), t++); // a bare acknowledgement
        w.Add(Frame(Ip(6, "10.0.0.5", 40000, "10.0.0.6", 80, 540)), t++);
        Bytes arp = Frame(Bytes(28, 0));
        arp[12] = 0x08;
        arp[13] = 0x06;
        arp[14] = 0x00;
        w.Add(arp, t++);
        Bytes ipv6 = Frame(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 60));
        ipv6[12] = 0x86;
        ipv6[13] = 0xDD;
        ipv6[14] = 0x60;
        w.Add(ipv6, t++);
        w.Add(Frame(Ip(1, "10.0.0.7", 0x0800, "10.0.0.8", 0x1234, 84)), t++);
        // Cut by the capture's snapshot length: 64 of the packet's 1500 bytes are in the file.
        w.Add(Frame(Ip(17, "10.0.0.9", 5000, "10.0.0.10", 6000, 1500, 64)), t++, 14 + 1500);
    }

    test_support::TempDir dir_{"monitor-replay"};
    std::string program_ = dir_.File("ravelink-monitor");
    std::string counter_;
};

using Rows = std::vector<std::vector<std::string>>;

const Rows kAllRows = {
    {"192.168.0.2", "1025", "10.0.0.1", "53", "UDP", "180"},
    {"10.0.0.1", "53", "192.168.0.2", "1025", "UDP", "80"},
    {"10.0.0.5", "40000", "10.0.0.6", "80", "TCP", "540"},
    {"10.0.0.7", "2048", "10.0.0.8", "4660", "ICMP", "84"},
    {"10.0.0.9", "5000", "10.0.0.10", "6000", "UDP", "1500"},
};

TEST_F(MonitorReplayTest, PrintsTheTableAndWritesThePacketLog) {
    for (auto format : {CaptureFileWriter::Format::PcapNg, CaptureFileWriter::Format::Pcap}) {
        SCOPED_TRACE(format == CaptureFileWriter::Format::Pcap ? "pcap" : "pcapng");
        std::string capture = dir_.File("some.pcapng");
        {
            CaptureFileWriter w(capture, format);
            WriteTraffic(w);
        }
        std::string log = dir_.File("out.txt");
        std::filesystem::remove(log);
        auto done =
            Monitor({"--adapter", "file:" + capture, "--print-table", "--log", log, "--log-type", "0"});
        ASSERT_FALSE(done.timedOut);
        ASSERT_EQ(done.status, 0) << Err();
        EXPECT_EQ(TableRows(), kAllRows);
        EXPECT_EQ(counter_, "All packets: 7     Total bytes: 2204");
        EXPECT_EQ(Err(), "");

        std::string text = test_support::ReadFile(log);
        std::vector<std::string> headers;
        for (const std::string& line : Lines(text))
            if (line.rfind("Proto: ", 0) == 0)
                headers.push_back(line);
        EXPECT_EQ(headers, (std::vector<std::string>{
                               "Proto: UDP len: 60 192.168.0.2:1025 -> 10.0.0.1:53 \r",
                               "Proto: UDP len: 60 192.168.0.2:1025 -> 10.0.0.1:53 \r",
                               "Proto: UDP len: 60 192.168.0.2:1025 -> 10.0.0.1:53 \r",
                               "Proto: UDP len: 80 10.0.0.1:53 -> 192.168.0.2:1025 \r",
                               "Proto: TCP len: 540 10.0.0.5:40000 -> 10.0.0.6:80 \r",
                               "Proto: ICMP len: 84 10.0.0.7:2048 -> 10.0.0.8:4660 \r",
                               "Proto: UDP len: 1500 10.0.0.9:5000 -> 10.0.0.10:6000 \r",
                           }));
        // The first record in full, but for its time: 60 bytes, three full lines and one of 12 bytes.
        std::size_t first = text.find("]\r\n");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(text.substr(0, 2), "\r\n");
        std::string body = text.substr(first + 3, text.find("\r\n\r\n[", first) - first - 3);
        std::vector<std::string> lines = Lines(body);
        ASSERT_EQ(lines.size(), 6u) << body;
        EXPECT_EQ(lines[2].substr(0, 9), "00000000 ");
        EXPECT_EQ(lines[5], "00000030 30 31 32 33 34 35 36 37 38 39 3a 3b             0123456789:;");
        // The cut packet's dump stops at its 64 captured bytes.
        EXPECT_TRUE(
            text.ends_with("00000030 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f 0123456789:;<=>?\r\n"));
    }
    // The settings were written back beside the program at the end.
    EXPECT_NE(test_support::ReadFile(dir_.File("ravelink-monitor.ini")).find("idleseconds=10"),
              std::string::npos);
}

TEST_F(MonitorReplayTest, SettingsFileFiltersAndIsKept) {
    test_support::WriteFile(dir_.File("ravelink-monitor.ini"), "[PACKET FILTERS]\nfilterudp=1\n");
    std::string capture = dir_.File("traffic.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap);
        WriteTraffic(w);
    }
    auto done = Monitor({"--adapter", "file:" + capture, "--print-table"});
    ASSERT_EQ(done.status, 0) << Err();
    EXPECT_EQ(TableRows(), (Rows{kAllRows[2], kAllRows[3]}));
    EXPECT_EQ(counter_, "All packets: 2     Total bytes: 584");
    std::string ini = test_support::ReadFile(dir_.File("ravelink-monitor.ini"));
    EXPECT_NE(ini.find("filterudp=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("abs=6346"), std::string::npos) << ini;
}

TEST_F(MonitorReplayTest, LinuxCookedCaptureIsReadLikeEthernet) {
    std::string capture = dir_.File("cooked.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap, 113); // Linux cooked capture
        Bytes sll(16, 0);
        sll[1] = 4;     // sent by us
        sll[3] = 1;     // ARPHRD_ETHER
        sll[5] = 6;     // address length
        sll[14] = 0x08; // IPv4
        Bytes frame = Concat({sll, Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 60)});
        w.Add(frame, 1);
        w.Add(frame, 2);
    }
    auto done = Monitor({"--adapter", "file:" + capture, "--print-table"});
    ASSERT_EQ(done.status, 0) << Err();
    Rows expected = {kAllRows[0]};
    expected[0][5] = "120";
    EXPECT_EQ(TableRows(), expected);
    EXPECT_EQ(counter_, "All packets: 2     Total bytes: 64");
}

TEST_F(MonitorReplayTest, CapturesThatCannotBeOpenedAreExplained) {
    test_support::WriteFile(dir_.File("notes.txt"), "not a capture\n");
    struct Case {
        std::string adapter, why;
    };
    const Case cases[] = {
        {"file:" + dir_.File("missing.pcap"), "the capture file does not exist"},
        {"file:" + dir_.File("notes.txt"), "the file is not a pcap or pcapng capture"},
        {"rlt-no-such-if0", "there is no such network interface"},
        {"file:", "no name given"},
    };
    for (const Case& c : cases) {
        auto done = Monitor({"--adapter", c.adapter, "--print-table"});
        EXPECT_EQ(done.status, 1) << c.adapter;
        EXPECT_NE(Err().find("[Error] Unable to open the driver, Error Code : "), std::string::npos) << Err();
        EXPECT_NE(Err().find(c.why), std::string::npos) << Err();
        EXPECT_EQ(Out(), "");
    }
    auto usage = Monitor({"--print-table"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(Err().find("--adapter"), std::string::npos);
}

// What tcpdump calls a truncated dump file: what was read before the damage is printed, a warning names the
// file and what was wrong, and the status is 1. A file that ends inside its last record ends there.
TEST_F(MonitorReplayTest, DamagedCapturesKeepWhatWasReadAndSayWhatWasWrong) {
    using Format = CaptureFileWriter::Format;
    Bytes frame = Frame(Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 60));
    Bytes cutRecord = Words(
        {1700000100, 0, static_cast<std::uint32_t>(frame.size()), static_cast<std::uint32_t>(frame.size())});
    cutRecord.insert(cutRecord.end(), frame.begin(), frame.begin() + 30);
    Bytes hugeRecord = Words({1700000100, 0, 0xFFFFFFFFu, 74});
    hugeRecord.insert(hugeRecord.end(), frame.begin(), frame.end());
    Bytes rawInterface = Words({1, 20, 101, 262144, 20}); // an interface description of raw IP (101)
    Bytes rawPacket = Words({6, 32 + 60, 1, 0, 0, 60, 60});
    Bytes ip = Ip(17, "10.0.0.1", 1, "10.0.0.2", 2, 60);
    rawPacket.insert(rawPacket.end(), ip.begin(), ip.end());
    Put32(rawPacket, 32 + 60);
    struct Case {
        const char* name;
        Format format;
        bool traffic; // the common frames come before the damage
        Bytes damage;
    };
    const Case cases[] = {
        {"pcap record of captured length 0xFFFFFFFF", Format::Pcap, true, hugeRecord},
        {"pcap ending inside its last record", Format::Pcap, true, cutRecord},
        {"pcapng block of length 4", Format::PcapNg, true, Words({6, 4, 0, 0, 0})},
        {"pcapng ending inside its last block", Format::PcapNg, true, Words({6, 92, 0, 0, 0})},
        {"pcapng with a second link type", Format::PcapNg, true, Concat({rawInterface, rawPacket})},
        {"pcapng with a second link type first", Format::PcapNg, false, Concat({rawInterface, rawPacket})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string capture = dir_.File("damaged.cap");
        {
            CaptureFileWriter w(capture, c.format);
            if (c.traffic)
                WriteTraffic(w);
        }
        Append(capture, c.damage);
        auto done = Monitor({"--adapter", "file:" + capture, "--print-table"});
        ASSERT_FALSE(done.timedOut);
        EXPECT_EQ(done.status, 1) << Err();
        EXPECT_EQ(TableRows(), c.traffic ? kAllRows : Rows{});
        EXPECT_EQ(counter_,
                  c.traffic ? "All packets: 7     Total bytes: 2204" : "All packets: 0     Total bytes: 0");
        std::string warning = "ravelink-monitor: warning: " + capture + ": the capture breaks off after " +
                              (c.traffic ? "10 packets: " : "0 packets: ");
        EXPECT_TRUE(Err().starts_with(warning)) << Err();
        EXPECT_EQ(Count(Err(), "\n"), 1u) << Err();
    }
}

// SIGTERM during a logged replay: the printed table counts every packet the log holds, the capture
// thread's last buffer too.
TEST_F(MonitorReplayTest, ThePrintedCounterCountsWhatTheLogHoldsAfterSigterm) {
    // About 27 MB over 65 536 flows: the signal comes long before the end, while the table still grows, so
    // that the capture thread has its next buffer ready as the table is printed.
    constexpr int kPackets = 300000;
    std::string capture = dir_.File("long.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap);
        Bytes frame = Frame(Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 60));
        for (int i = 0; i < kPackets; ++i) {
            frame[14 + 14] = static_cast<std::uint8_t>(i >> 8);
            frame[14 + 15] = static_cast<std::uint8_t>(i);
            w.Add(frame, static_cast<std::uint64_t>(i));
        }
    }
    std::string log = dir_.File("packets.log");
    pid_t pid = test_support::Start(
        {program_, "--adapter", "file:" + capture, "--print-table", "--log", log, "--log-type", "6"},
        dir_.File("out"), dir_.File("err"));
    ASSERT_GT(pid, 0);
    // A few buffers into the replay (each about 0.9 MB of log): the signal meets the capture thread between
    // its receives as often as inside one.
    test_support::Eventually([&] {
        std::error_code error;
        return std::filesystem::file_size(log, error) > (3u << 20) && !error;
    });
    ::kill(pid, SIGTERM);
    auto done = test_support::Wait(pid);
    ASSERT_FALSE(done.timedOut);
    EXPECT_EQ(done.status, 0) << Err();
    EXPECT_FALSE(TableRows().empty());
    long long counted = CounterPackets(counter_);
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, kPackets) << "the replay ended before the signal";
    EXPECT_EQ(static_cast<long long>(Count(test_support::ReadFile(log), "\nProto: ")), counted);
}

// A log that cannot be opened or written: the engine's warning once, the table still counts every packet,
// and the status is 1.
TEST_F(MonitorReplayTest, APacketLogThatCannotBeWrittenIsSaidOnceAndEndsWithStatus1) {
    constexpr int kRounds = 40; // 280 records of about 400 bytes: more than the log's buffer of 64 KB
    std::string capture = dir_.File("traffic.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap);
        for (int i = 0; i < kRounds; ++i)
            WriteTraffic(w);
    }
    Rows all = kAllRows;
    for (auto& row : all)
        row[5] = std::to_string(std::stoll(row[5]) * kRounds);

    std::string full = dir_.File("full");
    std::filesystem::create_directory(full);
    // A file system that is full after one page, mounted in a mount namespace of the run's own.
    std::vector<std::string> inSmallTmpfs = {"/usr/bin/unshare",
                                             "--mount",
                                             "--propagation",
                                             "private",
                                             "sh",
                                             "-c",
                                             "mount -t tmpfs -o size=4k tmpfs \"$0\" && exec \"$@\"",
                                             full};
    bool canMount =
        ::geteuid() == 0 && std::filesystem::exists(inSmallTmpfs[0]) &&
        test_support::Run({inSmallTmpfs[0], "--mount", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"", full},
                          dir_.File("out"), dir_.File("err"))
                .status == 0;
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::string> wrap;
    };
    const std::vector<Case> cases = {
        {"a folder", dir_.path(), {}},
        {"in a missing folder", dir_.File("missing/packets.log"), {}},
        {"on a full file system", full + "/packets.log", inSmallTmpfs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.wrap.empty() && !canMount) {
            std::printf("note: no mount namespace here (needs root): the full file system is not tried\n");
            continue;
        }
        std::vector<std::string> args = c.wrap;
        args.push_back(program_);
        args.insert(args.end(),
                    {"--adapter", "file:" + capture, "--print-table", "--log", c.log, "--log-type", "0"});
        auto done = test_support::Run(args, dir_.File("out"), dir_.File("err"));
        ASSERT_FALSE(done.timedOut);
        EXPECT_EQ(done.status, 1) << Err();
        EXPECT_EQ(TableRows(), all);
        EXPECT_EQ(counter_, "All packets: " + std::to_string(7 * kRounds) +
                                "     Total bytes: " + std::to_string(2204 * kRounds));
        EXPECT_EQ(Err(), "[Warning] " + CPacketLogWarning(c.log) + "\n");
    }
}

// A capture filter keeps the rows of what it matches, and the counter counts only what it took; a wrong
// one is refused with libpcap's own word, before anything is read or written.
TEST_F(MonitorReplayTest, ACaptureFilterKeepsWhatItMatches) {
    std::string capture = dir_.File("some.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap);
        WriteTraffic(w, true);
    }
    struct Case {
        const char* filter;
        std::vector<std::size_t> rows; // of kAllRows
        long long packets;
    };
    const Case cases[] = {
        {"udp", {0, 1, 4}, 5},     {"tcp port 80", {2}, 1}, {"not port 53", {2, 3, 4}, 3},
        {"host 10.0.0.7", {3}, 1}, {"ip6", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        auto done = Monitor({"--adapter", "file:" + capture, "--print-table", "--filter", c.filter});
        ASSERT_EQ(done.status, 0) << Err();
        Rows expected;
        for (std::size_t i : c.rows)
            expected.push_back(kAllRows[i]);
        EXPECT_EQ(TableRows(), expected);
        EXPECT_EQ(CounterPackets(counter_), c.packets);
    }
    for (const char* wrong : {"host and", "port 99999", "tcp port nosuchservice"}) {
        SCOPED_TRACE(wrong);
        auto done = Monitor({"--adapter", "file:" + capture, "--print-table", "--filter", wrong});
        EXPECT_EQ(done.status, 2);
        EXPECT_EQ(Out(), "");
        const std::string said = Err();
        EXPECT_EQ(said.rfind("ravelink-monitor: --filter " + std::string(wrong) + ": ", 0), 0u) << said;
        EXPECT_EQ(Count(said, "\n"), 1u) << said;
    }
    // The settings file's filter is the default; the command line's goes over it.
    test_support::WriteFile(dir_.File("ravelink-monitor.ini"), "[MAIN PROGRAM]\nfilter=icmp\n");
    ASSERT_EQ(Monitor({"--adapter", "file:" + capture, "--print-table"}).status, 0) << Err();
    EXPECT_EQ(TableRows(), Rows{kAllRows[3]});
    ASSERT_EQ(Monitor({"--adapter", "file:" + capture, "--print-table", "--filter", ""}).status, 0) << Err();
    EXPECT_EQ(TableRows(), kAllRows);
    test_support::WriteFile(dir_.File("ravelink-monitor.ini"), "[MAIN PROGRAM]\nfilter=icmp and\n");
    auto done = Monitor({"--adapter", "file:" + capture, "--print-table"});
    EXPECT_EQ(done.status, 2);
    EXPECT_NE(Err().find("ravelink-monitor.ini: filter=icmp and: "), std::string::npos) << Err();
}

// --help and a wrong command line end without writing anything, the settings file included.
TEST_F(MonitorReplayTest, HelpAndWrongCommandLinesTouchNothing) {
    std::set<std::string> before = FilesInFolder();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {{{"--help"}, 0}, {{"--no-such-option"}, 2}, {{"--print-table"}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto done = Monitor(c.args);
        EXPECT_EQ(done.status, c.status);
        std::set<std::string> after = FilesInFolder();
        after.erase("out");
        after.erase("err");
        EXPECT_EQ(after, before);
        EXPECT_NE((c.status == 0 ? Out() : Err()).find("Usage: ravelink-monitor"), std::string::npos);
    }
}

} // namespace

namespace {

TEST_F(MonitorReplayTest, PairsAndProgramsPrintedWithTheTablesTotals) {
    std::string capture = dir_.File("some.pcap");
    {
        CaptureFileWriter w(capture, CaptureFileWriter::Format::Pcap);
        WriteTraffic(w);
    }
    struct Case {
        const char* option;
        const char* headings;
        std::vector<std::vector<std::string>> rows; // the cells before the rates, which hang on the clock
        std::size_t cells;
    };
    const Case cases[] = {
        {"--pairs",
         "Host A\tPort A\tHost B\tPort B\tProtocol\tSent\tReceived\tBytes\tSent/s\tReceived/s\t2 s\t10 s\t40 "
         "s\tPeak",
         {{"192.168.0.2", "1025", "10.0.0.1", "53", "UDP", "180", "80", "260"},
          {"10.0.0.5", "40000", "10.0.0.6", "80", "TCP", "540", "0", "540"},
          {"10.0.0.7", "2048", "10.0.0.8", "4660", "ICMP", "84", "0", "84"},
          {"10.0.0.9", "5000", "10.0.0.10", "6000", "UDP", "1500", "0", "1500"}},
         14},
        // A replay has no programs; its private addresses stand for the capturing side.
        {"--by-program",
         "Program\tFlows\tSent\tReceived\tBytes\t2 s\t10 s\t40 s\tPeak",
         {{"(no program)", "5", "2384", "0", "2384"}},
         9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        auto done = Monitor({"--adapter", "file:" + capture, "--print-table", c.option});
        ASSERT_EQ(done.status, 0) << Err();
        std::vector<std::string> lines = Lines(Out());
        ASSERT_EQ(lines.size(), c.rows.size() + 2) << Out();
        EXPECT_EQ(lines.front(), c.headings);
        EXPECT_EQ(lines.back(), "All packets: 7     Total bytes: 2204");
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            std::vector<std::string> cells = Split(lines[i + 1]);
            ASSERT_EQ(cells.size(), c.cells) << lines[i + 1];
            for (std::size_t k = c.rows[i].size(); k < cells.size(); ++k)
                EXPECT_EQ(cells[k].find_first_not_of("0123456789"), std::string::npos) << lines[i + 1];
            cells.resize(c.rows[i].size());
            EXPECT_EQ(cells, c.rows[i]);
        }
    }
    auto refused = Monitor({"--adapter", "file:" + capture, "--pairs"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(Err().find("--pairs goes with --print-table or --print-every"), std::string::npos) << Err();
}

} // namespace
