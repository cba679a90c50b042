// The transport's request reader on bytes alone: every framing it accepts, every one it refuses and with
// which status, and that the outcome and what it keeps do not depend on how the bytes are cut.
#include "platform/display/http_server.h"
#include "platform/display/request_reader.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform::display;
using State = RequestReader::State;

namespace {

// One reading of one input, boiled down so that two readings can be compared field by field. A
// status still at 0 means the text ran out before the reader was done or had failed, which matches
// no expected case.
struct Outcome {
    int status = 0; // 200 for a whole request, else the refusal
    std::string body;
    std::size_t used = 0;     // bytes of the input that belonged to the request
    std::size_t mostHeld = 0; // the most the reader kept at any time
};

// Feeds text in pieces of at most `piece` bytes, going on to the body as the transport does.
Outcome Read(const std::string& text, std::size_t piece) {
    RequestReader reader;
    Outcome out;
    std::size_t pos = 0;
    // The reader may take less than it is offered, so the position moves by what Feed returns and
    // the rest is offered again. Bytes after the end of the request are left out of the count
    // because the loop stops as soon as the state is Done or Failed.
    while (pos < text.size()) {
        std::string_view part = std::string_view(text).substr(pos, piece);
        pos += reader.Feed(part);
        // Measured after every piece and before Continue, so the peak includes a complete head
        // that is still waiting to be acted on.
        out.mostHeld = std::max(out.mostHeld, reader.Held());
        // The reader pauses between head and body. Without this call it would stay at HeadDone and
        // the body bytes would not be read.
        if (reader.state() == State::HeadDone)
            reader.Continue();
        if (reader.state() == State::Done || reader.state() == State::Failed)
            break;
    }
    if (reader.state() == State::HeadDone)
        reader.Continue();
    out.used = pos;
    if (reader.state() == State::Done) {
        out.status = 200;
        out.body = reader.body();
    } else if (reader.state() == State::Failed) {
        out.status = reader.status();
    }
    return out;
}

// The head is left open, without its blank line, so that a case can add its own framing headers
// and then end it.
const std::string kPost = "POST /api/tray HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n";
// This one ends the head, so whatever a case appends is chunked body from the first byte.
const std::string kChunked = kPost + "Transfer-Encoding: chunked\r\n\r\n";

} // namespace

TEST(RequestReader, FramingsAcceptedAndRefusedWhateverTheCutOfTheBytes) {
    std::string tinyChunks = kChunked;
    // Each round adds one byte of data in six bytes of text. The data comes to a quarter of the
    // body limit while the text comes to one and a half times the limit, so the 413 can only come
    // from counting the framing too.
    for (std::size_t i = 0; i < kMaxBodyBytes / 4; ++i)
        tinyChunks += "1\r\nx\r\n"; // little data, much framing: the framing counts
    std::string manyTrailers = kChunked + "0\r\n";
    for (std::size_t i = 0; i < kMaxHeadLines; ++i)
        manyTrailers += "T" + std::to_string(i) + ": x\r\n";
    std::string headLines = "GET / HTTP/1.1\r\n";
    // With the request line this makes one line more than kMaxHeadLines, each of them short, so
    // the number of lines is what gets refused and not their size.
    for (std::size_t i = 0; i < kMaxHeadLines; ++i)
        headLines += "X" + std::to_string(i) + ": x\r\n";
    // Holds no line end, so a reader that waited for one before checking its limits would keep
    // collecting instead of refusing.
    const std::string endless(3 * kMaxBodyBytes, 'e');
    // In the sizes below, hexadecimal 4001 is 16385, the same number as the refused
    // Content-Length. The size past 64 bits has 1 in its low 64 bits, so a parser that let it wrap
    // would take it for a valid one-byte chunk.
    struct Case {
        const char* what;
        std::string text;
        int status;
        std::string body;
    } cases[] = {
        {"a GET", "GET /x?a=1 HTTP/1.1\r\nHost: h\r\n\r\n", 200, ""},
        {"a body by length", kPost + "Content-Length: 5\r\n\r\nhello", 200, "hello"},
        {"chunks with extensions and a trailer",
         kChunked + "5;a=b ; q=\"x;\\\"y\"\r\nhello\r\n6;flag\r\n world\r\n000\r\nT: v\r\n\r\n", 200,
         "hello world"},
        {"chunked in upper case", kPost + "Transfer-Encoding: CHUNKED\r\n\r\n1\r\nz\r\n0\r\n\r\n", 200, "z"},
        {"an endless chunk extension", kChunked + "1;" + endless, 413, ""},
        {"an endless chunk extension value", kChunked + "1;e=" + endless, 413, ""},
        {"endless zeros for a size", kChunked + std::string(3 * kMaxBodyBytes, '0'), 413, ""},
        {"a chunk bigger than the limit", kChunked + "4001\r\n", 413, ""},
        {"a size past 64 bits", kChunked + "10000000000000000001\r\n", 413, ""},
        {"tiny chunks past the limit", tinyChunks, 413, ""},
        {"an endless trailer line", kChunked + "1\r\nx\r\n0\r\nT: " + endless, 431, ""},
        {"too many trailer lines", manyTrailers + "\r\n", 431, ""},
        {"a length past the limit", kPost + "Content-Length: 16385\r\n\r\n", 413, ""},
        {"too many head lines", headLines + "\r\n", 431, ""},
        {"an endless head line", "GET / HTTP/1.1\r\nX: " + endless, 431, ""},
        {"a blank line first", "\r\nGET / HTTP/1.1\r\n\r\n", 400, ""},
        {"two Host headers", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, ""},
        {"chunked and a length", kPost + "Transfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\n", 400, ""},
        {"a length and chunked", kPost + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400, ""},
        {"another coding and a length", kPost + "Transfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc",
         400, ""},
        {"another coding alone", kPost + "Transfer-Encoding: gzip\r\n\r\nabc", 400, ""},
        {"chunked then another coding", kPost + "Transfer-Encoding: chunked, gzip\r\n\r\n", 400, ""},
        {"another coding under chunked", kPost + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501,
         ""},
        {"chunked in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, ""},
        {"not a size", kChunked + "x\r\n", 400, ""},
        {"a chunk line without CR", kChunked + "1\nx\r\n0\r\n\r\n", 400, ""},
        {"chunk data too long", kChunked + "1\r\nxy\r\n0\r\n\r\n", 400, ""},
        {"an extension without a name", kChunked + "1;\r\nx\r\n0\r\n\r\n", 400, ""},
        {"an unterminated quoted value", kChunked + "1;a=\"x\r\nx\r\n0\r\n\r\n", 400, ""},
        {"a size with a space and nothing", kChunked + "1 \r\nx\r\n0\r\n\r\n", 400, ""},
        {"a trailer without a colon", kChunked + "0\r\nT\r\n\r\n", 400, ""},
        {"a trailer name with a space", kChunked + "0\r\nT : v\r\n\r\n", 400, ""},
    };
    for (auto& c : cases) {
        // The reading in one piece sets the standard. It is checked against the table first, and
        // the cut readings are then compared with it.
        Outcome whole = Read(c.text, c.text.size());
        EXPECT_EQ(whole.status, c.status) << c.what;
        EXPECT_EQ(whole.body, c.body) << c.what;
        // Kept: never more than a head and a body at their limits, however long the flood.
        EXPECT_LE(whole.mostHeld, kMaxHeadBytes + kMaxBodyBytes) << c.what;
        // Pieces of 1 part every CR from its LF and every size from its digits, pieces of 7 put
        // the cuts at shifting places, and 4096 leaves the short cases whole while still cutting
        // the floods.
        for (std::size_t piece : {1, 7, 4096}) {
            Outcome cut = Read(c.text, piece);
            EXPECT_EQ(cut.status, whole.status) << c.what << " in pieces of " << piece;
            EXPECT_EQ(cut.body, whole.body) << c.what << " in pieces of " << piece;
            // Where a request ends has a meaning just for an accepted one. For a refused one the
            // test asks for the same status and body, not for the same stopping place.
            if (c.status == 200) {
                EXPECT_EQ(cut.used, whole.used) << c.what << " in pieces of " << piece;
            }
        }
    }
}

// Three requests lie in one buffer and `used` is the running offset into it, carried across
// resets. If the reader took a single byte of the following request, the sums checked after each
// one would be off.
TEST(RequestReader, PipelinedRequestsAreReadOneAtATime) {
    const std::string first = kPost + "Content-Length: 2\r\n\r\n{}";
    const std::string second = kChunked + "2\r\n[]\r\n0\r\n\r\n";
    const std::string text = first + second + "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    RequestReader reader;
    // Offered the whole buffer, the reader still stops after the first head, which gives the
    // caller a chance to look at it before any body is read.
    std::size_t used = reader.Feed(text);
    ASSERT_EQ(reader.state(), State::HeadDone);
    EXPECT_EQ(reader.head().method, "POST");
    EXPECT_TRUE(reader.head().hasBody);
    reader.Continue();
    used += reader.Feed(std::string_view(text).substr(used));
    ASSERT_EQ(reader.state(), State::Done);
    EXPECT_EQ(used, first.size());
    EXPECT_EQ(reader.body(), "{}");

    // Reset makes the reader ready for the next head. The offset is not reset with it, since the
    // next request starts where the last one ended.
    reader.Reset();
    used += reader.Feed(std::string_view(text).substr(used));
    reader.Continue();
    used += reader.Feed(std::string_view(text).substr(used));
    ASSERT_EQ(reader.state(), State::Done);
    EXPECT_EQ(used, first.size() + second.size());
    EXPECT_EQ(reader.body(), "[]");

    reader.Reset();
    used += reader.Feed(std::string_view(text).substr(used));
    ASSERT_EQ(reader.state(), State::HeadDone);
    EXPECT_FALSE(reader.head().hasBody);
    EXPECT_EQ(reader.head().host, "h");
    EXPECT_TRUE(reader.head().keepAlive);
    // With no body to come, Continue alone completes the request. No further Feed is needed, and
    // the offset already stands at the end of the text.
    reader.Continue();
    EXPECT_EQ(reader.state(), State::Done);
    EXPECT_EQ(used, text.size());
}
