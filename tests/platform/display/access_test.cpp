/*
 * Checks the small functions that judge a request to the display, by its Host header, peer
 * address, token, cookie and media type, and the conversion between the ANSI code page and UTF-8.
 * They are called directly, with no server running, and the table cases print their input when
 * they fail.
 */
#include "platform/display/access.h"
#include "platform/display/text.h"

#include <gtest/gtest.h>

using namespace platform::display;

TEST(Access, HostMustNameOurAddressAndPort) {
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", true},         {"localhost:8080", true},       {"LOCALHOST:8080", true},
        {"127.0.0.1:8081", false},        {"127.0.0.1", false},           {"evil.example:8080", false},
        {"127.0.0.2:8080", false},        {"127.0.0.1:8080.evil", false}, {"", false},
        {"127.0.0.1.nip.io:8080", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(HostAllowed(c.host, "127.0.0.1", 8080), c.allowed) << c.host;
    // An IPv6 address stands in brackets in a Host header but is passed bare as our own address.
    EXPECT_TRUE(HostAllowed("[::1]:9", "::1", 9));
}

TEST(Access, LoopbackAddressesOnly) {
    for (const char* a : {"127.0.0.1", "127.1.2.3", "::1"})
        EXPECT_TRUE(IsLoopbackAddress(a)) << a;
    for (const char* a : {"0.0.0.0", "192.0.2.1", "::", "localhost", ""})
        EXPECT_FALSE(IsLoopbackAddress(a)) << a;
}

TEST(Access, TokensAreLongRandomAndComparedWhole) {
    std::string a = NewToken(), b = NewToken();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SameToken(a, a));
    EXPECT_FALSE(SameToken(a, b));
    EXPECT_FALSE(SameToken(a, a.substr(0, 63)));
    // Two empty tokens do not match, so a missing token can never equal an unset one.
    EXPECT_FALSE(SameToken("", ""));
}

TEST(Access, CookieValueFindsTheNamedCookieOnly) {
    EXPECT_EQ(CookieValue("a=1; ravelink_display_5=xyz; b=2", "ravelink_display_5"), "xyz");
    // The name must match from its first character to its last: neither a longer beginning nor a
    // longer end will do.
    EXPECT_EQ(CookieValue("xravelink_display_5=bad", "ravelink_display_5"), std::nullopt);
    EXPECT_EQ(CookieValue("ravelink_display_55=bad", "ravelink_display_5"), std::nullopt);
    EXPECT_EQ(CookieValue("", "ravelink_display_5"), std::nullopt);
}

TEST(Access, JsonMediaTypeComparedAsTheStandardSays) {
    struct Case {
        const char* type;
        bool json;
    } cases[] = {
        {"application/json", true},
        {"APPLICATION/JSON", true},
        {"Application/Json;charset=UTF-8", true},
        {"application/json ; charset=utf-8", true},
        {" application/json\t", true},
        {"application/jsonx", false},
        {"application/json-patch+json", false},
        {"application/x-www-form-urlencoded", false},
        {"text/json", false},
        {"application/ json", false},
        {"", false},
    };
    // Case, surrounding blanks and anything from the semicolon on are ignored, but a blank inside
    // the type is not.
    for (auto& c : cases)
        EXPECT_EQ(IsJsonMediaType(c.type), c.json) << c.type;
}

TEST(Text, AnsiCodePageRoundTripsThroughUtf8) {
    std::string ansi = "caf\xE9 \x80 \x93x\x94";
    EXPECT_EQ(AnsiToUtf8(ansi), "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D");
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(ansi)), ansi);
    // The three bytes of one character become a single question mark, not three.
    EXPECT_EQ(Utf8ToAnsi("\xE4\xB8\xAD!"), "?!"); // no byte for it in the code page
    EXPECT_EQ(Utf8ToAnsi("ok\xC3"), "ok?");       // cut short
    EXPECT_EQ(Utf8ToAnsi("\xFF\xFE"), "??");      // not UTF-8 at all
}
