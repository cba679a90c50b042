#include "accel/ip_helpers.h"
#include "accel/local_address_table.h"
#include "accel/missing_right.h"
#include "accel/watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ValidateAddressText, GivesTheFirstCodeThatApplies) {
    struct Case {
        const char* text;
        int code;
    };
    const Case cases[] = {
        {"192.168.1.1", 0}, {"0.0.0.0", 0},  {"255.255.255.255", 0},
        {".1.2.3", 1},      {".", 1},        {"1.2.x.4", 2},
        {"1.2.3.4 ", 2},    {"-1.2.3.4", 2}, {"1.2.3", 3},
        {"1.2.3.4.5", 3},   {"", 3},         {"1.2.3.", 4},
        {"1.2.3.256", 5},   {"1..2.3", 5},   {"1.2.3.999999", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ValidateAddressText(c.text), c.code) << '"' << c.text << '"';
    EXPECT_EQ(ValidateAddressText(nullptr), 1);
}

std::vector<AddressRecord> Records(std::initializer_list<const char*> addresses) {
    std::vector<AddressRecord> records;
    for (const char* a : addresses) {
        AddressRecord r{};
        std::strncpy(r.address, a, sizeof r.address - 1);
        records.push_back(r);
    }
    return records;
}

TEST(ChooseWatcherAddress, TakesTheLastRecordThatIsNeitherLoopbackNorAny) {
    struct Case {
        std::vector<AddressRecord> records;
        int count;
        int chosen;
    };
    const Case cases[] = {
        {Records({"192.168.0.5", "127.0.0.1", "10.0.0.7"}), 3, 2},
        {Records({"10.0.0.7", "127.0.0.1"}), 2, 0},
        {Records({"127.0.0.1", "0.0.0.0"}), 2, 0},
        {Records({"127.0.0.1", "127.0.0.10"}), 2, 1}, // exact text, not a prefix
        {Records({"127.0.0.1", "10.0.0.7"}), 1, 0},   // records past the count are not looked at
        {Records({"10.0.0.7"}), 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseWatcherAddress(c.records.data(), c.count), c.chosen)
            << c.records[0].address << " count " << c.count;
}

TEST(GrantPacketRightCommand, QuotesThePathOnlyWhereAShellNeedsIt) {
    struct Case {
        const char* path;
        const char* command;
    };
    const Case cases[] = {
        {"/home/me/ravelink/build/release/bin/ravelink-patch",
         "sudo setcap cap_net_raw+ep /home/me/ravelink/build/release/bin/ravelink-patch"},
        {"/opt/my apps/ravelink-patch", "sudo setcap cap_net_raw+ep '/opt/my apps/ravelink-patch'"},
        {"/tmp/it's/$(x)", "sudo setcap cap_net_raw+ep '/tmp/it'\\''s/$(x)'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GrantPacketRightCommand(c.path), c.command);
}

} // namespace
