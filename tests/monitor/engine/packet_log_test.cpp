/*
 * Checks the bytes that CPacketLog writes for hand-built IPv4 packets and how it behaves when its
 * file can't be opened or written. A fixture pins the clock, the path and the screen, so a whole
 * log file can be compared with literal text. Most tests go through LogOf, which truncates the
 * file, logs the packets, closes it and reads it back; the append and failure tests drive OpenLog,
 * LogPacket and CloseLog themselves. Warnings are read from the headless screen, and the logging
 * switch must be on before a file is opened.
 */
#include "monitor/engine/packet_log.h"

#include "monitor/config/protocol_names.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"
#include "tests/monitor/engine/packets.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

using namespace test_support;

namespace {

// SYSTEMTIME's third field is the weekday, so the values read 2006, March, Friday, the 3rd, then
// 14:05:09.007, which the log prints as 14:05:09.007 - 03.03.2006.
void At14h05(SYSTEMTIME* t) {
    *t = SYSTEMTIME{2006, 3, 5, 3, 14, 5, 9, 7};
}

// The record header expected for udp_ at the pinned time. It begins with an empty line and ends
// with one, so a body starts right after its last line break.
constexpr char kUdpHeader[] = "\r\n[14:05:09.007 - 03.03.2006]\r\n"
                              "Proto: UDP len: 60 192.168.0.2:1025 -> 10.0.0.1:53 \r\n\r\n";

class PacketLogTest : public ::testing::Test {
protected:
    // The screen is kept in screen_ so that tests can count message boxes. The logging switch has
    // to be set here, because OpenLog does nothing while it is 0.
    void SetUp() override {
        CompleteProtocolNames();
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        log_.SetLocalTimeSource(At14h05);
        log_.SetPath(path_.c_str());
        log_.logging = 1;
    }
    // Replaces the process-wide screen, so that later tests don't share this one's recorded
    // message boxes.
    void TearDown() override { platform::SetScreen(std::make_shared<platform::HeadlessScreen>()); }

    // The file's bytes after logging the packets with the type.
    std::string LogOf(const std::vector<Bytes>& packets, LONG type) {
        log_.logType = type;
        // Mode "w+" truncates, so each call returns only its own records even though the tests
        // reuse one path.
        log_.OpenLog("w+");
        for (const Bytes& p : packets) {
            IpPacket packet{p.data(), static_cast<DWORD>(p.size())};
            // The length comes from the IP header, not from the bytes held: a cut packet can claim
            // 1500 while p has 40.
            DWORD n = packet.TotalLength();
            // The last argument is where the payload starts: 20 bytes of IPv4 header plus 8 of UDP
            // make 28. Other protocols pass 0 here.
            log_.LogPacket(packet, n, packet.Protocol() == 17 ? 28 : 0);
        }
        // Closing comes before reading, since records may still be buffered until then.
        log_.CloseLog();
        return test_support::ReadFile(path_);
    }

    // Declared before path_, whose initializer uses it; members are initialized in declaration
    // order.
    test_support::TempDir dir_{"monitor-engine"};
    std::string path_ = dir_.File("packets.log");
    std::shared_ptr<platform::HeadlessScreen> screen_;
    CPacketLog log_;
    Bytes udp_ = Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 60);
};

} // namespace

TEST_F(PacketLogTest, RecordHeaderAndHexDumpWithTextColumn) {
    // In the text column 00, 07, 0a and 0b appear as spaces while 04 or c0 stay raw. The last row
    // has 12 bytes, so 4 missing cells of 3 characters are padded to keep the text aligned.
    std::string expected =
        std::string(kUdpHeader) +
        "00000000 45 00 00 3c 04 05 06 07 40 11 0a 0b c0 a8 00 02 E  <\x04\x05\x06 @\x11  "
        "\xc0\xa8 \x02\r\n"
        "00000010 0a 00 00 01 04 01 00 35 18 19 1a 1b 1c 1d 1e 1f    \x01\x04\x01 5\x18\x19\x1a"
        "\x1b\x1c\x1d\x1e\x1f\r\n"
        "00000020 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f  !\"#$%&'()*+,-./\r\n"
        "00000030 30 31 32 33 34 35 36 37 38 39 3a 3b             0123456789:;\r\n";
    EXPECT_EQ(LogOf({udp_}, 0), expected);
}

// Types 0 to 2 cover the whole packet as hex with text, raw bytes and plain hex; 3 to 5 do the
// same for the payload alone, and 6 writes just the header.
TEST_F(PacketLogTest, BodiesOfEachLogType) {
    std::string header = kUdpHeader;
    std::string type0 = LogOf({udp_}, 0);

    // Raw bodies: a line feed in the packet is stored as carriage return and line feed.
    std::string whole(udp_.begin(), udp_.end());
    std::string stored;
    for (char c : whole)
        stored += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(LogOf({udp_}, 1), header + stored);
    EXPECT_EQ(LogOf({udp_}, 4), header + whole.substr(28));

    std::string hex = LogOf({udp_}, 2);
    EXPECT_EQ(hex.substr(0, header.size()), header);
    EXPECT_NE(hex.find("\r\n00000010 0a 00 00 01 04 01 00 35 18 19 1a 1b 1c 1d 1e 1f\r\n"),
              std::string::npos);
    // A short row keeps the space after its last byte, whereas a full row of 16 ends directly with
    // the line break.
    EXPECT_TRUE(hex.ends_with("\r\n00000030 30 31 32 33 34 35 36 37 38 39 3a 3b \r\n")) << hex;

    // The payload: 32 bytes after the UDP packet's 28 header bytes.
    EXPECT_EQ(LogOf({udp_}, 5), header + "00000000 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b\r\n"
                                         "00000010 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b\r\n");
    EXPECT_EQ(LogOf({udp_}, 3),
              header +
                  "00000000 1c 1d 1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b \x1c\x1d\x1e\x1f !\"#$%&'()*+\r\n"
                  "00000010 2c 2d 2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b ,-./0123456789:;\r\n");

    EXPECT_EQ(LogOf({udp_}, 6), header);
    // Values outside 0 to 6, negative ones included, fall back to the type 0 format.
    for (LONG other : {7, -1, 1000})
        EXPECT_EQ(LogOf({udp_}, other), type0) << "type " << other;
}

// Seventeen bytes are one full row and a single byte over, the smallest case that needs a second,
// short row.
TEST_F(PacketLogTest, HexDumpOfSeventeenBytes) {
    Bytes p = Ip(1, "10.0.0.1", 0x0800, "10.0.0.2", 0, 17);
    std::string text = LogOf({p}, 2);
    EXPECT_TRUE(text.ends_with("\r\n00000000 45 00 00 11 04 05 06 07 40 01 0a 0b 0a 00 00 01\r\n"
                               "00000010 0a \r\n"))
        << text;
}

TEST_F(PacketLogTest, TextColumnShowsNulAndControlCharactersAsSpaces) {
    Bytes p = Ip(1, "10.0.0.1", 0, "10.0.0.2", 0, 36);
    const std::uint8_t special[] = {0x00, 0x0a, 0x0d, 0x09, 0x0c, 0x08, 0x07, 0x0b,
                                    0x1b, 0x7f, 0x80, 0xff, 0x01, 0x1a, 'a',  ' '};
    // Overwrites bytes 16 to 31, exactly the dump's second row, destination address included.
    std::memcpy(&p[16], special, sizeof special);
    std::string text = LogOf({p}, 0);
    // Nine spaces follow the hex: one separator and eight for 00 and 07 to 0d. The literal is
    // split before the final "a" because \x1a followed by a would be read as one longer hex
    // escape.
    EXPECT_NE(
        text.find("00000010 00 0a 0d 09 0c 08 07 0b 1b 7f 80 ff 01 1a 61 20         \x1b\x7f\x80\xff\x01\x1a"
                  "a \r\n"),
        std::string::npos)
        << text;
}

TEST_F(PacketLogTest, SizeLimitEmptiesTheFileBeforeTheNextRecord) {
    Bytes a = Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 60);
    Bytes b = Ip(17, "192.168.0.3", 1026, "10.0.0.1", 53, 60);
    Bytes c = Ip(17, "192.168.0.4", 1027, "10.0.0.1", 53, 60);

    // Limit 0: every record after the first finds the file past the limit; only the newest is kept.
    log_.sizeLimit = 0;
    // An empty file is not past a limit of 0, so the first record goes in; b and c each find a
    // non-empty file and empty it first.
    std::string onlyLast = LogOf({a, b, c}, 6);
    EXPECT_EQ(onlyLast, "\r\n[14:05:09.007 - 03.03.2006]\r\n"
                        "Proto: UDP len: 60 192.168.0.4:1027 -> 10.0.0.1:53 \r\n\r\n");

    // The record that carries the file past the limit is written whole; the next one starts afresh.
    std::string one = LogOf({a}, 0);
    // A record here is 382 bytes, 86 of header and 296 of dump, so the limit is 392. After a the
    // file has 382 and b is still added, giving 764; c then finds it past the limit and starts
    // again at 382.
    log_.sizeLimit = static_cast<LONG>(one.size() + 10);
    std::string two = LogOf({a, b}, 0);
    EXPECT_EQ(two.size(), 2 * one.size());
    std::string three = LogOf({a, b, c}, 0);
    EXPECT_EQ(three.size(), one.size());
    EXPECT_NE(three.find("192.168.0.4:1027"), std::string::npos);

    // A file exactly at the limit is not past it.
    log_.sizeLimit = static_cast<LONG>(one.size());
    EXPECT_EQ(LogOf({a, b}, 0).size(), 2 * one.size());
}

// The 100 bytes already present exceed the limit of 50, so even the first record after opening
// empties the file, and none of the old content survives.
TEST_F(PacketLogTest, AppendModeCountsWhatTheFileAlreadyHolds) {
    test_support::WriteFile(path_, std::string(100, 'x'));
    log_.sizeLimit = 50;
    log_.logType = 6;
    log_.OpenLog("a+");
    IpPacket packet{udp_.data(), static_cast<DWORD>(udp_.size())};
    log_.LogPacket(packet, 60, 28);
    log_.CloseLog();
    EXPECT_EQ(test_support::ReadFile(path_), kUdpHeader);
}

TEST_F(PacketLogTest, FileThatCannotBeOpenedIsReportedAndSwitchesLoggingOff) {
    std::string missing = dir_.File("no/such/folder/packets.log");
    // A single name of 600 characters exceeds the usual 255-character limit of Linux file systems,
    // so the open fails, and the path is also too long for the warning text.
    std::string longPath = dir_.File(std::string(600, 'd') + "/packets.log");
    for (const std::string& path : {missing, longPath}) {
        // A new screen for each path restarts the box count at zero; the switch must be set again
        // too, because the previous failure cleared it.
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        log_.SetPath(path.c_str());
        log_.logging = 1;
        log_.OpenLog("a+");
        EXPECT_FALSE(log_.IsOpen());
        EXPECT_EQ(log_.logging.load(), 0);
        EXPECT_TRUE(log_.HadFailure());
        auto boxes = screen_->MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONINFORMATION);
        // Strictly less, so the text and its terminating NUL fit in kWarningSize.
        EXPECT_LT(boxes[0].text.size(), static_cast<std::size_t>(CPacketLog::kWarningSize));
        if (path == missing) {
            EXPECT_EQ(boxes[0].text, "Cannot open log file \"" + path +
                                         "\" for writing!\r\nThe logging will be disabled.\r\n"
                                         "You could enable it from the Settings.");
        } else {
            // Both ends of a path too long for the warning stay readable.
            EXPECT_TRUE(boxes[0].text.starts_with("Cannot open log file \"" + path.substr(0, 100)));
            EXPECT_NE(boxes[0].text.find("ddd...ddd"), std::string::npos) << boxes[0].text;
            EXPECT_NE(boxes[0].text.find("ddd/packets.log\" for writing!\r\n"), std::string::npos);
        }
        // With the switch off, the next open does nothing and asks nothing.
        log_.OpenLog("a+");
        EXPECT_EQ(screen_->MessageBoxes().size(), 1u);
    }
}

TEST_F(PacketLogTest, FailedReopenAfterTheLimitLeavesThePacketUnlogged) {
    log_.sizeLimit = 0;
    log_.logType = 6;
    log_.OpenLog("w+");
    IpPacket packet{udp_.data(), static_cast<DWORD>(udp_.size())};
    log_.LogPacket(packet, 60, 28);
    // The folder goes away under the open file: the reopen fails.
    log_.SetPath(dir_.File("gone/packets.log").c_str());
    // The file already holds a record and so is past limit 0. This call therefore reopens before
    // writing, using the new path, whose folder was never created.
    log_.LogPacket(packet, 60, 28);
    EXPECT_FALSE(log_.IsOpen());
    EXPECT_EQ(log_.logging.load(), 0);
    EXPECT_EQ(screen_->MessageBoxes().size(), 1u);
    log_.LogPacket(packet, 60, 28); // closed: nothing, and no crash
    // The first file still has its one record: the failed reopen went to the other path and didn't
    // truncate this one.
    EXPECT_EQ(test_support::ReadFile(path_), kUdpHeader);
}

// A full disk (/dev/full fails every write): the warning once, the file closed, logging off; whether the
// failure shows at a write while records are logged or only as the file is closed at the stop.
TEST_F(PacketLogTest, AWriteThatFailsIsReportedOnceAndSwitchesLoggingOff) {
    // One record stays buffered, so its failure shows only in CloseLog; 2000 records overflow the
    // buffer and fail inside the loop.
    for (int packets : {1, 2000}) {
        SCOPED_TRACE(packets);
        screen_ = std::make_shared<platform::HeadlessScreen>();
        screen_->SetQuiet(true);
        platform::SetScreen(screen_);
        // A separate log, so that log_ stays free of failures for the checks after the loop.
        CPacketLog log;
        log.SetPath("/dev/full");
        log.logging = 1;
        log.OpenLog("a+");
        ASSERT_TRUE(log.IsOpen());
        IpPacket packet{udp_.data(), static_cast<DWORD>(udp_.size())};
        for (int i = 0; i < packets; ++i)
            if (log.IsOpen())
                log.LogPacket(packet, 60, 28);
        EXPECT_EQ(log.IsOpen(), packets == 1); // the failed write closed it
        log.SetPath(path_.c_str());            // the warning names the file that failed, not this one
        log.CloseLog();
        // Closing again must neither fail nor add a second warning; the box count below covers
        // both calls.
        log.CloseLog();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.logging.load(), 0);
        EXPECT_TRUE(log.HadFailure());
        auto boxes = screen_->MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].text, CPacketLog::WarningText("/dev/full"));
    }
    // A log written whole has no failure.
    EXPECT_FALSE(log_.HadFailure());
    LogOf({udp_}, 0);
    EXPECT_FALSE(log_.HadFailure());
    EXPECT_EQ(log_.logging.load(), 1);
}

TEST_F(PacketLogTest, BodiesStopAtTheCapturedBytes) {
    // Total length 1500, but only 40 bytes were captured: 12 of the payload's 1472.
    Bytes cut = Ip(17, "192.168.0.2", 1025, "10.0.0.1", 53, 1500, 40);
    // Types 1 and 4 are absent because their raw bodies are compared separately below. Types 0 and
    // 3 pad the short row up to the text column, while 2 and 5 leave one trailing space.
    const std::map<LONG, std::string> lastLines = {
        {0, "00000020 20 21 22 23 24 25 26 27                          !\"#$%&'\r\n"},
        {2, "00000020 20 21 22 23 24 25 26 27 \r\n"},
        {3, "00000000 1c 1d 1e 1f 20 21 22 23 24 25 26 27             \x1c\x1d\x1e\x1f !\"#$%&'\r\n"},
        {5, "00000000 1c 1d 1e 1f 20 21 22 23 24 25 26 27 \r\n"},
    };
    for (LONG type : {0, 1, 2, 3, 4, 5}) {
        std::string text = LogOf({cut}, type);
        EXPECT_NE(text.find("Proto: UDP len: 1500 "), std::string::npos);
        // The first empty line after text is the header's end, as the record's opening line break
        // is followed by the timestamp; skipping its 4 characters gives the body.
        std::string body = text.substr(text.find("\r\n\r\n") + 4);
        if (type == 1)
            EXPECT_EQ(body.size(), 40u + 2); // its two line feeds are stored with carriage returns
        else if (type == 4)
            EXPECT_EQ(body, std::string(cut.begin() + 28, cut.end()));
        else
            EXPECT_TRUE(body.ends_with(lastLines.at(type))) << "type " << type << "\n" << body;
    }
}
