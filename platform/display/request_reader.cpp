/*
 * Turns a request's bytes into a checked head and a decoded body, through a small state machine
 * driven by Feed. FeedHead gathers lines up to the blank one, then ParseHead gives the whole text
 * to Beast and settles how the body is framed. There Feed stops taking bytes until the caller
 * calls Continue, so a head can be judged before its body is read. The body then runs by a plain
 * count or through the chunk states, whose position is kept in members because a piece may end
 * anywhere. A refusal at whatever point goes through Fail, and after it or a finished request
 * Reset is needed before more bytes are taken.
 */
#include "platform/display/request_reader.h"

#include "platform/display/http_server.h"
#include "platform/kernel/hex.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <limits>
#include <vector>

namespace platform::display {

namespace http = boost::beast::http;

namespace {

// The characters HTTP allows in a token. Ranges are compared by hand, so the answer does not
// depend on the C locale.
bool IsTokenChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// A token from i on; false when there is none.
bool SkipToken(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && IsTokenChar(s[i]))
        ++i;
    return i > start;
}

// On success i stands just past the closing quote. On failure it may stand in the middle of the
// string, so a caller must give up then and not try another reading from i.
bool SkipQuotedString(std::string_view s, std::size_t& i) {
    if (i >= s.size() || s[i] != '"')
        return false;
    for (++i; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            ++i;
            return true;
        }
        // A quote after a backslash does not close the string: "a\"b" is read to its last quote.
        // The escaped character must still not be a control character other than tab.
        if (c == '\\') {
            if (++i == s.size())
                return false;
            c = static_cast<unsigned char>(s[i]);
            if (c != '\t' && (c < 0x20 || c == 0x7f))
                return false;
        } else if (c != '\t' && (c < 0x20 || c == 0x7f)) {
            return false;
        }
    }
    return false;
}

// The codings of every Transfer-Encoding field, in order.
std::vector<std::string_view> Codings(const http::request<http::empty_body>& message) {
    // These views point into the message's own fields, so they are valid only while the message
    // lives. Empty list items are skipped: "gzip,, chunked" gives two codings, and a field of
    // commas alone gives none.
    std::vector<std::string_view> codings;
    auto [first, last] = message.equal_range(http::field::transfer_encoding);
    for (auto field = first; field != last; ++field) {
        std::string_view value(field->value().data(), field->value().size());
        while (!value.empty()) {
            std::size_t comma = value.find(',');
            std::string_view one = Trim(value.substr(0, comma));
            if (!one.empty())
                codings.push_back(one);
            value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
    }
    return codings;
}

} // namespace

std::string DecodePercent(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must lie within the text: "%41" becomes "A", while a final "%4" is copied as
        // it stands. The result is not decoded again, so "%2541" gives "%41", and a "%2B" stays a
        // plus even when plusIsSpace is set.
        if (c == '%' && i + 2 < text.size()) {
            int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

std::size_t RequestReader::Feed(std::string_view bytes) {
    std::size_t used = 0;
    // Each turn either uses bytes or leaves the Head or Body state, so the loop ends.
    while (used < bytes.size()) {
        if (state_ == State::Head)
            used += FeedHead(bytes.substr(used));
        else if (state_ == State::Body)
            used += FeedBody(bytes.substr(used));
        else
            break;
    }
    return used;
}

// Whole lines while they fit: the line count and the byte count are both checked before a line is kept.
std::size_t RequestReader::FeedHead(std::string_view in) {
    std::size_t pos = 0;
    while (pos < in.size() && state_ == State::Head) {
        std::string_view rest = in.substr(pos);
        std::size_t lf = rest.find('\n');
        std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
        // text_ never grows past kMaxHeadBytes, so the subtraction cannot wrap. A piece that does
        // not fit is not reported as used.
        if (take > kMaxHeadBytes - text_.size()) {
            Fail(431, "request head too large");
            return pos;
        }
        text_.append(rest.substr(0, take));
        pos += take;
        // An unfinished line stays in text_ with lineStart_ still at its beginning, and the next
        // Feed completes it.
        if (lf == std::string_view::npos)
            break;
        // The line's length without its '\n'. After "GET / HTTP/1.1\r\n" it is 16 - 1 - 0 = 15; a
        // following "\r\n" makes it 18 - 1 - 16 = 1, a lone '\r', which ends the head.
        std::size_t length = text_.size() - 1 - lineStart_;
        bool blank = length == 0 || (length == 1 && text_[lineStart_] == '\r');
        lineStart_ = text_.size();
        if (blank) {
            if (lines_ == 0)
                Fail(400, "malformed request");
            else
                ParseHead();
        } else if (++lines_ > kMaxHeadLines) {
            Fail(431, "too many header lines");
        }
    }
    return pos;
}

void RequestReader::ParseHead() {
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaxHeadBytes));
    // The body is ours to read, under our own count.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(text_), ec);
    if (ec || !parser.is_header_done())
        return Fail(400, "malformed request");
    auto& message = parser.get();
    // RFC 9112: one Host only, and a length given one way only; anything else is how requests get smuggled.
    if (message.count(http::field::host) > 1)
        return Fail(400, "more than one Host header");
    auto codings = Codings(message);
    bool encoded = message.count(http::field::transfer_encoding) > 0;
    if (encoded && message.count(http::field::content_length) > 0)
        return Fail(400, "both Transfer-Encoding and Content-Length");
    if (encoded && message.version() < 11)
        return Fail(400, "Transfer-Encoding in an HTTP/1.0 request");
    // "chunked" must come last, since otherwise nothing marks the body's end. The list may be
    // empty although the field is there, so that is tested before back(). "gzip, chunked" passes
    // here and is refused by the next check as unsupported.
    if (encoded && (codings.empty() || !boost::beast::iequals(codings.back(), "chunked")))
        return Fail(400, "the body's length is unknown");
    if (codings.size() > 1)
        return Fail(501, "transfer coding not supported");

    auto length = parser.content_length();
    if (length && *length > kMaxBodyBytes)
        return Fail(413, "request body too large");
    // A length of 0 counts as no body. With Framing::Length, Continue would go to Body and the
    // request would not be done until another byte happened to arrive.
    framing_ = encoded ? Framing::Chunked : length && *length > 0 ? Framing::Length : Framing::None;
    remaining_ = framing_ == Framing::Length ? *length : 0;

    // Copied into strings, because the message goes away with the local parser.
    head_.method = std::string(message.method_string());
    head_.target = std::string(message.target());
    auto header = [&](http::field f) {
        auto it = message.find(f);
        return it == message.end() ? std::string() : std::string(it->value());
    };
    head_.host = header(http::field::host);
    head_.cookie = header(http::field::cookie);
    head_.origin = header(http::field::origin);
    head_.contentType = header(http::field::content_type);
    head_.keepAlive = message.keep_alive();
    head_.hasBody = framing_ != Framing::None;
    // Kept before text_ is emptied: trailer lines later draw on what the head left of its limit.
    headBytes_ = text_.size();
    text_.clear();
    text_.shrink_to_fit();
    state_ = State::HeadDone;
}

void RequestReader::Continue() {
    if (state_ == State::HeadDone)
        state_ = framing_ == Framing::None ? State::Done : State::Body;
}

std::size_t RequestReader::FeedBody(std::string_view in) {
    if (framing_ == Framing::Chunked)
        return FeedChunked(in);
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, in.size()));
    body_.append(in.substr(0, take));
    remaining_ -= take;
    if (remaining_ == 0)
        state_ = State::Done;
    return take;
}

// Chunk lines, data and line ends count against the body's limit, trailer lines against the head's, each
// before it is kept.
std::size_t RequestReader::FeedChunked(std::string_view in) {
    // The chunk states go Line, Data, DataEnd and back to Line, until a size of 0 leads to
    // Trailer. For "5\r\nhello\r\n0\r\n\r\n", bodyBytes_ ends at 3 + 5 + 2 + 3 = 13, trailerBytes_
    // at 2, and body_ holds 5 bytes.
    std::size_t pos = 0;
    while (pos < in.size() && state_ == State::Body) {
        std::string_view rest = in.substr(pos);
        switch (chunk_) {
        case Chunk::Line:
        case Chunk::Trailer: {
            std::size_t lf = rest.find('\n');
            std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
            if (chunk_ == Chunk::Line) {
                if (take > kMaxBodyBytes - bodyBytes_) {
                    Fail(413, "request body too large");
                    return pos;
                }
                bodyBytes_ += take;
            } else {
                if (take > kMaxHeadBytes - headBytes_ - trailerBytes_) {
                    Fail(431, "request trailer too large");
                    return pos;
                }
                trailerBytes_ += take;
            }
            line_.append(rest.substr(0, take));
            pos += take;
            // This leaves the switch only, but the rest of the input has been taken, so the loop
            // ends too. line_ keeps the partial line for the next call.
            if (lf == std::string_view::npos)
                break;
            if (chunk_ == Chunk::Line)
                ChunkLineDone();
            else
                TrailerLineDone();
            line_.clear();
            break;
        }
        case Chunk::Data: {
            // The chunk's size was counted whole when its line came.
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
            body_.append(rest.substr(0, take));
            remaining_ -= take;
            pos += take;
            if (remaining_ == 0) {
                chunk_ = Chunk::DataEnd;
                // From here remaining_ counts the two bytes of the line end: 2 means '\r' is due,
                // 1 means '\n'. Taking them singly lets the pair be split between two calls.
                remaining_ = 2;
            }
            break;
        }
        case Chunk::DataEnd: {
            if (bodyBytes_ == kMaxBodyBytes) {
                Fail(413, "request body too large");
                return pos;
            }
            ++bodyBytes_;
            if (rest[0] != (remaining_ == 2 ? '\r' : '\n')) {
                Fail(400, "malformed chunk");
                return pos;
            }
            ++pos;
            if (--remaining_ == 0)
                chunk_ = Chunk::Line;
            break;
        }
        }
    }
    return pos;
}

// chunk-size [ chunk-ext ] CRLF, with chunk-ext = *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted ) ] ).
void RequestReader::ChunkLineDone() {
    // Called only once '\n' has arrived, so just the '\r' before it needs checking.
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r')
        return Fail(400, "malformed chunk");
    std::string_view s(line_.data(), line_.size() - 2);
    std::size_t i = 0;
    std::uint64_t size = 0;
    for (int digit; i < s.size() && (digit = HexDigit(s[i])) >= 0; ++i) {
        // "1A" gives 1, then 1 * 16 + 10 = 26. Testing the limit after each digit keeps size small
        // enough that the next multiplication cannot overflow, however many digits come.
        size = size * 16 + static_cast<unsigned>(digit);
        if (size > kMaxBodyBytes - bodyBytes_)
            return Fail(413, "request body too large");
    }
    if (i == 0)
        return Fail(400, "malformed chunk");
    while (i < s.size()) {
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i == s.size() || s[i] != ';')
            return Fail(400, "malformed chunk extension");
        ++i;
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (!SkipToken(s, i))
            return Fail(400, "malformed chunk extension");
        // Blanks after a name are allowed only before '=' or another ';'. Going back to the name's
        // end leaves them to the top of the loop, which accepts "5;a ;b" but refuses "5;a " for
        // its trailing blank.
        std::size_t afterName = i;
        while (i < s.size() && IsBlank(s[i]))
            ++i;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && IsBlank(s[i]))
                ++i;
            // SkipToken leaves i alone when it finds nothing, so the quoted string is tried from
            // the same place.
            if (!SkipToken(s, i) && !SkipQuotedString(s, i))
                return Fail(400, "malformed chunk extension");
        } else {
            i = afterName;
        }
    }
    if (size == 0) {
        chunk_ = Chunk::Trailer;
    } else {
        chunk_ = Chunk::Data;
        remaining_ = size;
        // Counted before the data comes, so the Data state needs no limit check of its own.
        bodyBytes_ += size;
    }
}

// Trailer fields are read, checked and dropped: nothing here uses them.
void RequestReader::TrailerLineDone() {
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r')
        return Fail(400, "malformed trailer");
    std::string_view s(line_.data(), line_.size() - 2);
    // The empty line ends the request, also when no trailer field came before it.
    if (s.empty()) {
        state_ = State::Done;
        return;
    }
    // lines_ goes on from the head's count, so head and trailer share one line limit.
    if (++lines_ > kMaxHeadLines)
        return Fail(431, "too many header lines");
    std::size_t i = 0;
    if (!SkipToken(s, i) || i == s.size() || s[i] != ':')
        return Fail(400, "malformed trailer");
    for (++i; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c != '\t' && (c < 0x20 || c == 0x7f))
            return Fail(400, "malformed trailer");
    }
}

// Keeps the pointer why, not a copy, so callers must pass text that outlives the reader, such as
// the literals used here. The buffers are given up at once, while status_ and why_ remain for the
// answer.
void RequestReader::Fail(int status, const char* why) {
    state_ = State::Failed;
    status_ = status;
    why_ = why;
    text_.clear();
    text_.shrink_to_fit();
    line_.clear();
    line_.shrink_to_fit();
    body_.clear();
    body_.shrink_to_fit();
}

// Assigning a fresh reader returns all members to their initial values, including one added later.
void RequestReader::Reset() {
    *this = RequestReader();
}

} // namespace platform::display
