// The transport's request reader: one HTTP/1.1 request at a time, from bytes as they arrive, under the
// transport's limits (http_server.h). Every byte is counted against the head's or the body's limit before it
// is kept, so a flood is refused at its limit whatever its shape: a long header line, an endless chunk
// extension or trailer, a chunked body of tiny chunks. It knows nothing of sockets, so it can be fed any
// bytes in any pieces.
//
// Threads: one reader is used by one thread at a time (the I/O thread of its connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::display {

// %XX sequences decoded; a '%' not followed by two hex digits stays as it is.
std::string DecodePercent(std::string_view text, bool plusIsSpace);

struct RequestHead {
    std::string method, target; // as sent
    std::string host, cookie, origin, contentType;
    bool keepAlive = false;
    bool hasBody = false; // a body follows the head
};

class RequestReader {
public:
    enum class State {
        Head,     // reading a head (nothing read yet included)
        HeadDone, // a whole head, checked; Continue() goes on to its body
        Body,     // reading the body
        Done,     // a whole request: head() and body()
        Failed,   // refused with status() and why(); the connection ends after the answer
    };

    // Takes bytes until the state becomes HeadDone, Done or Failed; returns how many it used. What it did
    // not use belongs to what comes next (a pipelined request), or to nobody after a failure.
    std::size_t Feed(std::string_view bytes);
    // After HeadDone: on to the body, or Done at once when there is none.
    void Continue();
    // Ready for the next request on the same connection.
    void Reset();

    State state() const { return state_; }
    const RequestHead& head() const { return head_; }
    std::string& body() { return body_; }
    int status() const { return status_; }
    const char* why() const { return why_; }
    // Bytes kept now: never more than the head's and the body's limits together.
    std::size_t Held() const { return text_.size() + line_.size() + body_.size(); }

private:
    enum class Framing { None, Length, Chunked };
    enum class Chunk { Line, Data, DataEnd, Trailer };

    std::size_t FeedHead(std::string_view in);
    std::size_t FeedBody(std::string_view in);
    std::size_t FeedChunked(std::string_view in);
    void ParseHead();
    void ChunkLineDone();
    void TrailerLineDone();
    void Fail(int status, const char* why);

    State state_ = State::Head;
    RequestHead head_;
    std::string text_; // the head as it arrives
    std::size_t headBytes_ = 0, lines_ = 0, lineStart_ = 0;
    Framing framing_ = Framing::None;
    std::uint64_t remaining_ = 0; // of the body (Length) or of the current chunk's data
    Chunk chunk_ = Chunk::Line;
    std::string line_;          // the chunk line or trailer line being read
    std::size_t bodyBytes_ = 0; // of the body as sent, chunk framing included
    std::size_t trailerBytes_ = 0;
    std::string body_;
    int status_ = 0;
    const char* why_ = "";
};

} // namespace platform::display
