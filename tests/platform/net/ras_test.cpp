// Remote access over a link root laid out by the test: which links are connections, their records and
// statistics, the handles, the hang-up and the loadable module.
#include "platform/kernel/modules.h"
#include "platform/net/ras.h"
#include "tests/platform/net/fake_links.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

namespace {

using namespace test_support;

// Passes the result code out through result when the caller wants it. The vector comes back cut to
// the connections found, so tests can check its size directly.
std::vector<RASCONNA> Enumerate(DWORD* result = nullptr, std::size_t room = 4) {
    std::vector<RASCONNA> records(room);
    // The call reads the record size from the first record only, so the others can stay zero.
    records[0].dwSize = sizeof(RASCONNA);
    DWORD size = static_cast<DWORD>(room * sizeof(RASCONNA)), count = 0;
    DWORD r = RasEnumConnectionsA(records.data(), &size, &count);
    if (result)
        *result = r;
    // A failed call leaves an empty vector, so a caller's at(0) throws and fails the test instead
    // of reading a blank record.
    records.resize(r == 0 ? count : 0);
    return records;
}

// The statistics come back even when the call fails, so a test of a refusal has to look at result.
RAS_STATS Statistics(HRASCONN connection, DWORD* result = nullptr) {
    RAS_STATS s{};
    s.dwSize = sizeof s;
    DWORD r = RasGetConnectionStatistics(connection, &s);
    if (result)
        *result = r;
    return s;
}

class Ras : public ::testing::Test {
protected:
    FakeLinkRoot root_;
};

TEST_F(Ras, ConnectionsArePointToPointLinksThatAreUpInInterfaceOrder) {
    root_.AddLink("lo", 1, kUp | kLoopback, kTypeLoopback);
    root_.AddLink("eth0", 2, kUp, kTypeEthernet);
    // Index 9 is added before indexes 4 and 5, so a listing in the order of adding would put this
    // link first and fail.
    root_.AddLink("wwan0", 9, kUp | kPointToPoint, kTypeNone); // mobile broadband, listed after ppp0
    root_.AddLink("tun1", 7, kPointToPoint, kTypeNone);        // down
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    root_.AddLink("ppp1", 5, kUp, kTypePpp); // ppp even without the flag
    auto records = Enumerate();
    ASSERT_EQ(records.size(), 3u);
    // The order follows the indexes 4, 5 and 9. lo and eth0 are up but are not point-to-point, and
    // tun1 is point-to-point but not up. The device type follows the link type: ppp gives modem,
    // the other point-to-point link gives vpn.
    struct Expected {
        const char* entry;
        const char* type;
    } expected[] = {{"ppp0", "modem"}, {"ppp1", "modem"}, {"wwan0", "vpn"}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].dwSize, sizeof(RASCONNA));
        EXPECT_STREQ(records[i].szEntryName, expected[i].entry);
        EXPECT_STREQ(records[i].szDeviceType, expected[i].type);
        EXPECT_STREQ(records[i].szDeviceName, expected[i].entry);
        EXPECT_NE(records[i].hrasconn, 0u);
    }
    EXPECT_NE(records[0].hrasconn, records[1].hrasconn);
}

TEST_F(Ras, OneRecordsRoomForTwoConnectionsAsksForMoreAndWritesNothing) {
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    root_.AddLink("ppp1", 5, kUp | kPointToPoint, kTypePpp);
    // Zeroed at the start, so the checks on the handle and the name below can show that the failed
    // call left the record alone.
    RASCONNA one{};
    one.dwSize = sizeof one;
    DWORD size = sizeof one, count = 0;
    EXPECT_EQ(RasEnumConnectionsA(&one, &size, &count), ERROR_BUFFER_TOO_SMALL);
    // The size comes back as the bytes needed for both records and the count as their number, so a
    // caller can allocate and ask again.
    EXPECT_EQ(size, 2 * sizeof(RASCONNA));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(one.hrasconn, 0u);
    EXPECT_EQ(one.szEntryName[0], '\0');
    // Asking for the size first, as callers do.
    size = 0;
    // With no buffer there is no record size to check, and the answer is the same request for
    // room.
    EXPECT_EQ(RasEnumConnectionsA(nullptr, &size, &count), ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(RASCONNA));
}

TEST_F(Ras, WrongSizesHandlesAndPointersAreRefused) {
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    RASCONNA record{};
    DWORD size = sizeof record, count = 7;
    // The buffer size and both pointers are right here, so the record size alone can cause the
    // refusal.
    for (DWORD wrong : {0u, 411u, 413u, 4u}) {
        record.dwSize = wrong;
        EXPECT_EQ(RasEnumConnectionsA(&record, &size, &count), ERROR_INVALID_SIZE) << wrong;
    }
    record.dwSize = sizeof record;
    EXPECT_EQ(RasEnumConnectionsA(&record, nullptr, &count), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RasEnumConnectionsA(&record, &size, nullptr), ERROR_INVALID_PARAMETER);

    // A live handle, so the next two refusals come from the structure's size and the null pointer,
    // not from the handle.
    HRASCONN handle = Enumerate().at(0).hrasconn;
    RAS_STATS stats{};
    // One byte less than the 60 that the statistics structure has.
    stats.dwSize = 59;
    EXPECT_EQ(RasGetConnectionStatistics(handle, &stats), ERROR_INVALID_SIZE);
    EXPECT_EQ(RasGetConnectionStatistics(handle, nullptr), ERROR_INVALID_PARAMETER);
    DWORD result = 0;
    // Zero, the neighbour of a live handle and the highest value: a handle has to match exactly
    // one that was given out.
    for (HRASCONN bad : {HRASCONN{0}, handle + 1, HRASCONN{0xFFFFFFFF}}) {
        Statistics(bad, &result);
        EXPECT_EQ(result, ERROR_INVALID_HANDLE) << bad;
        EXPECT_EQ(RasHangUpA(bad), ERROR_INVALID_HANDLE) << bad;
    }
}

TEST_F(Ras, StatisticsComeFromTheKernelsCountersAndPppdsRecords) {
    // The second argument is the line speed, which comes back as dwBps below because this test
    // sets no kernel speed for the link.
    StandInPppd pppd(root_.dir().path(), 54000);
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    // A different value for each counter, so two fields mixed up would show. 0x1'0000'2000 does
    // not fit a 32-bit field and comes back as 0x2000, which is 8192.
    const std::pair<const char*, std::uint64_t> counters[] = {
        {"tx_bytes", 1000},     {"rx_bytes", 0x1'0000'2000}, // kept to its low 32 bits
        {"tx_packets", 30},     {"rx_packets", 40},          {"rx_crc_errors", 5},
        {"rx_frame_errors", 6}, {"rx_fifo_errors", 7},       {"rx_over_errors", 8}};
    for (const auto& [name, value] : counters)
        root_.SetCounter("ppp0", name, value);
    // 25 hours, one minute and one second are 90,061 seconds, so 90,061,000 ms. The time runs past
    // a whole day and has a part in hours, minutes and seconds, so losing any of them would make
    // the result too small.
    constexpr std::int64_t kUpFor = (25 * 3600 + 60 + 1) * 1000LL;
    // The age given to the pid file is what the connection's duration is expected to be.
    root_.WriteRunFile("ppp0.pid", std::to_string(pppd.pid()) + "\n", kUpFor);
    // This file's second line names the interface, which ties the "dsl" of the file name to ppp0.
    // That name becomes the entry name in place of the link's own.
    root_.WriteRunFile("ppp-dsl.pid", std::to_string(pppd.pid()) + "\nppp0\n", kUpFor);

    auto records = Enumerate();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].szEntryName, "dsl");
    // The terminal's number differs from run to run, so only the nine characters before it are
    // compared.
    EXPECT_STREQ(std::string(records[0].szDeviceName).substr(0, 9).c_str(), "/dev/pts/");
    // Starts at a value other than success, so the zero checked below must have come from the
    // call.
    DWORD result = 1;
    RAS_STATS s = Statistics(records[0].hrasconn, &result);
    ASSERT_EQ(result, 0u);
    EXPECT_EQ(s.dwSize, 60u);
    EXPECT_EQ(s.dwBytesXmited, 1000u);
    EXPECT_EQ(s.dwBytesRcved, 0x2000u);
    EXPECT_EQ(s.dwFramesXmited, 30u);
    EXPECT_EQ(s.dwFramesRcved, 40u);
    EXPECT_EQ(s.dwCrcErr, 5u);
    EXPECT_EQ(s.dwFramingErr, 6u);
    EXPECT_EQ(s.dwHardwareOverrunErr, 7u);
    EXPECT_EQ(s.dwBufferOverrunErr, 8u);
    EXPECT_EQ(s.dwBps, 54000u);
    EXPECT_GE(s.dwConnectDuration, kUpFor);
    EXPECT_LT(s.dwConnectDuration, kUpFor + 60000); // the same hour, minute and second on a slow machine
}

TEST_F(Ras, LineSpeedFromTheKernelWhenItKnowsItAndAStalePidFileIsNotPppd) {
    root_.AddLink("wwan0", 3, kUp | kPointToPoint, kTypeNone);
    root_.SetSpeedMbps("wwan0", 150);
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    root_.SetSpeedMbps("ppp0", -1); // what the kernel says when it does not know
    // A pid file left behind, naming a process that is not pppd (this test): no pppd, no serial line.
    root_.WriteRunFile("ppp0.pid", std::to_string(getpid()) + "\n", 3600 * 1000);
    auto records = Enumerate();
    // Index 3 comes before index 4, so the first record is wwan0 and the second ppp0.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Statistics(records[0].hrasconn).dwBps, 150000000u);
    // The kernel gives no speed and the pid file is not believed, so the speed is 0, the duration
    // ignores the file's age of an hour, and the device name falls back to the link's name.
    RAS_STATS ppp = Statistics(records[1].hrasconn);
    EXPECT_EQ(ppp.dwBps, 0u);
    EXPECT_LT(ppp.dwConnectDuration, 3600u * 1000u); // counted from when it was first seen
    EXPECT_STREQ(records[1].szDeviceName, "ppp0");
}

// The statistics carry bits per second in 32 bits: a kernel speed beyond them is not known, never cut to
// 4294 Mbit/s.
TEST_F(Ras, KernelSpeedsTheStatisticsCannotCarryAreNotKnown) {
    // 4294 Mbit/s is 4,294,000,000 bit/s and still fits below 4,294,967,296. 4295 Mbit/s would
    // wrap to 32,704, so 0 is expected instead. The kernel's own -1 and 0 also give 0.
    struct Case {
        long mbps;
        DWORD bps;
    } cases[] = {{1, 1000000u}, {4294, 4294000000u}, {4295, 0}, {10000, 0}, {100000, 0}, {-1, 0}, {0, 0}};
    root_.AddLink("tun0", 3, kUp | kPointToPoint, kTypeNone);
    for (const auto& c : cases) {
        root_.SetSpeedMbps("tun0", c.mbps);
        auto records = Enumerate();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(Statistics(records[0].hrasconn).dwBps, c.bps) << c.mbps << " Mbit/s";
    }
}

TEST_F(Ras, AHandleNamesItsLinkWhileItLastsAndNeverAnotherOne) {
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    HRASCONN first = Enumerate().at(0).hrasconn;
    // Listing an unchanged link again gives the same handle, so a caller may keep it between
    // listings.
    EXPECT_EQ(Enumerate().at(0).hrasconn, first);
    DWORD result = 1;
    Statistics(first, &result);
    EXPECT_EQ(result, 0u);

    // The link goes and a new one of the same name comes with another index.
    root_.RemoveLink("ppp0");
    // No listing runs between the removal and this call, so the statistics call has to notice by
    // itself that the link is gone.
    Statistics(first, &result);
    EXPECT_EQ(result, ERROR_INVALID_HANDLE);
    root_.AddLink("ppp0", 6, kUp | kPointToPoint, kTypePpp);
    HRASCONN second = Enumerate().at(0).hrasconn;
    EXPECT_NE(second, first);
    // The old handle stays refused although a link called ppp0 is up again.
    Statistics(first, &result);
    EXPECT_EQ(result, ERROR_INVALID_HANDLE);
    // Down and up again is a new connection too.
    root_.AddLink("ppp0", 6, kPointToPoint, kTypePpp);
    // The only call made while the link is down. Name and index stay the same, so the new handle
    // below can only come from the change of the up flag.
    EXPECT_TRUE(Enumerate().empty());
    root_.AddLink("ppp0", 6, kUp | kPointToPoint, kTypePpp);
    EXPECT_NE(Enumerate().at(0).hrasconn, second);
}

// The way to the process runs from the handle to the link, from there to the pid file named after
// it, and then to the pid inside.
TEST_F(Ras, HangUpSendsTheLinksPppdSigterm) {
    StandInPppd pppd(root_.dir().path(), 115200);
    root_.AddLink("ppp0", 4, kUp | kPointToPoint, kTypePpp);
    root_.WriteRunFile("ppp0.pid", std::to_string(pppd.pid()) + "\n");
    HRASCONN handle = Enumerate().at(0).hrasconn;
    EXPECT_EQ(RasHangUpA(handle), 0u);
    EXPECT_EQ(pppd.WaitForSignal(), SIGTERM);
    // The test root still shows ppp0 as up, so this refusal comes from the handle being used up by
    // the first hang-up.
    EXPECT_EQ(RasHangUpA(handle), ERROR_INVALID_HANDLE); // done with
}

// The link exists only in the test's root, so it can be listed, but with no pppd of its own there
// is nothing to signal and the kernel knows no such interface to take down.
TEST_F(Ras, HangUpOfALinkTheKernelDoesNotHaveChangesNothing) {
    StandInPppd bystander(root_.dir().path(), 9600); // a pppd, but no pid file names it
    root_.AddLink("rlt-no-such0", 0x7FFFFFF0, kUp | kPointToPoint, kTypeNone);
    HRASCONN handle = Enumerate().at(0).hrasconn;
    EXPECT_EQ(RasHangUpA(handle), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Enumerate().size(), 1u);
    // Signal 0 delivers nothing and only asks whether the process can be signalled.
    EXPECT_EQ(kill(bystander.pid(), 0), 0);
}

TEST(RasModule, TheModuleExportsTheRoutinesAndCanLackOne) {
    platform::net::RegisterRasModule();
    // Upper case with the extension here and lower case without it further down both find the same
    // module.
    HMODULE module = LoadLibraryA("RASAPI32.DLL");
    ASSERT_NE(module, 0u);
    EXPECT_EQ(GetProcAddress(module, "RasEnumConnectionsA"), reinterpret_cast<FARPROC>(&RasEnumConnectionsA));
    EXPECT_EQ(GetProcAddress(module, "RasGetConnectionStatistics"),
              reinterpret_cast<FARPROC>(&RasGetConnectionStatistics));
    EXPECT_EQ(GetProcAddress(module, "RasHangUpA"), reinterpret_cast<FARPROC>(&RasHangUpA));
    EXPECT_TRUE(FreeLibrary(module));

    // Registers the module again with the named routine left out, as on a system whose library
    // lacks it. The other routines must still be found.
    platform::net::RegisterRasModule("RasGetConnectionStatistics");
    module = LoadLibraryA("rasapi32");
    EXPECT_EQ(GetProcAddress(module, "RasGetConnectionStatistics"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_NE(GetProcAddress(module, "RasEnumConnectionsA"), nullptr);
    FreeLibrary(module);
    // Modules are registered for the whole process, so this one is taken out again, and loading it
    // then fails.
    platform::UnregisterModule("rasapi32");
    EXPECT_EQ(LoadLibraryA("rasapi32"), 0u);
}

} // namespace
