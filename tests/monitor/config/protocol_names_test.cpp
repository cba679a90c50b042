/*
 * Checks that after CompleteProtocolNames each of the 256 protocol numbers has a text, either a
 * fixed name or one made from the number.
 */
#include "monitor/config/protocol_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ProtocolNames, FixedAndGeneratedEntries) {
    // Comes before the first lookup, because the numbers without a fixed name are expected as
    // texts such as "unknown (55)".
    CompleteProtocolNames();
    struct Case {
        int number;
        const char* name;
    } cases[] = {{0, "Reserved"},
                 {1, "ICMP"},
                 {6, "TCP"},
                 {17, "UDP"},
                 {34, "3PC"},
                 {39, "TP++"},
                 {55, "unknown (55)"},
                 {61, "unknown (61)"},
                 {62, "CFTP"},
                 {63, "unknown (63)"},
                 {68, "unknown (68)"},
                 {90, "Sprite-RPC"},
                 {93, "AX.25"},
                 {99, "unknown (99)"},
                 {100, "GMTP"},
                 {101, "unknown (101)"},
                 {254, "unknown (254)"},
                 {255, "unknown (255)"}};
    for (const Case& c : cases)
        EXPECT_STREQ(GetProtocolName(static_cast<BYTE>(c.number)), c.name) << c.number;
    for (int n = 0; n < 256; ++n) {
        // Strictly less leaves room for the terminating zero: "unknown (255)" has 13 characters
        // and needs 14 bytes.
        EXPECT_LT(std::strlen(g_protocolNames[n]), static_cast<std::size_t>(kProtocolNameSize));
        EXPECT_GT(std::strlen(g_protocolNames[n]), 0u) << n;
    }
}

} // namespace
