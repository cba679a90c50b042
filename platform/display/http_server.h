// The display's HTTP transport and its access rules: an event-driven server on one I/O thread ("display")
// that reads requests under hard limits, lets in only the local user who holds this run's token, and hands
// each admitted request to its route. Nothing a client does (slow, flooding, not reading) holds another
// client, the screen or the end of the program.
//
// Threads: Start and Stop are the owner's; Port from any thread. Everything about connections happens on the
// I/O thread, so the transport keeps no lock of its own beyond the small queue of the window-call thread
// ("display-call"). Routes marked RunOn::Io run on the I/O thread and must not wait for anything; routes
// that send to windows (which may wait for a person) are marked RunOn::Calls and run one at a time on the
// window-call thread. An EventSink may be used from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::display {

// A request's head may hold this many bytes in all (request line and headers): a browser's are a few hundred
// bytes, cookies included; anything bigger is a flood and is answered 431 before it costs more.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// ... and this many lines: the count of header fields is what a parser pays for, not only their bytes.
constexpr std::size_t kMaxHeadLines = 100;
// A whole head must arrive this long after its first byte (a total deadline, so dripping a byte at a time
// does not keep a connection forever).
constexpr int kHeadSeconds = 10;
// The page posts small JSON documents; nothing it sends comes near this. Counted as sent: a chunked body's
// sizes, extensions and line ends count too, and its trailer counts with the head.
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// A body must arrive this long after its head.
constexpr int kBodySeconds = 10;
// A connection between requests (or before its first) is closed after this: browsers open a new one at once.
constexpr int kIdleSeconds = 5;
// An answer the client does not take in this long is dropped with its connection.
constexpr int kWriteSeconds = 10;
// Connections at once: a browser opens six per host plus its event stream; 64 of them and room for a few
// tabs. A new connection past the cap closes the oldest one that has no whole head yet (idle, or part of
// one), or gets 503 when every one is in a request or a stream.
constexpr std::size_t kMaxConnections = 128;
// Requests waiting for the window-call thread; past this the page is far ahead of the program: 503.
constexpr std::size_t kMaxQueuedCalls = 64;
// An event stream that has this much not yet taken by its client has stopped reading: it is dropped.
constexpr std::size_t kMaxStreamBacklog = 1024 * 1024;

struct HttpRequest {
    std::string method; // GET, HEAD or POST
    std::string path;   // decoded
    std::string query;  // as sent
    std::string body;
    std::string host, cookie, origin, contentType;
    std::vector<std::string> matches; // [0] the path, then the route pattern's groups
    // The first query parameter of that name, decoded.
    std::optional<std::string> Param(std::string_view name) const;
};

// An open event stream. Send queues text for the client; a stream closed (by the client, Close, the backlog
// cap or Stop) takes nothing more and says so.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual bool Send(std::string text) = 0;
    virtual void Close() = 0; // after what is queued has gone out
    virtual bool Closed() const = 0;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json", body = "{}";
    std::vector<std::pair<std::string, std::string>> headers;
    // Set by a route that opens an event stream: called on the I/O thread with the stream once its head has
    // gone out; onClose follows once when it ends.
    std::function<void(std::shared_ptr<EventSink>)> stream;
    std::function<void()> onClose;

    void Set(std::string bytes, std::string type) {
        body = std::move(bytes);
        contentType = std::move(type);
    }
    void Refuse(int code, std::string_view why) {
        status = code;
        Set(std::string(why) + "\n", "text/plain");
    }
};

enum class RunOn { Io, Calls };
using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;

struct HttpRoute {
    std::string method;  // GET (HEAD too) or POST
    std::string pattern; // an ECMAScript pattern for the whole path; its groups become matches
    RunOn where;
    HttpHandler handler;
};

struct HttpAccess {
    std::string address; // the loopback address listened on
    int port = 0;        // 0: a free one
    std::string token;   // this run's secret
    // How often an idle event stream is probed, which is how soon a browser that went away is forgotten.
    int pingMilliseconds = 10000;
};

class HttpServer {
public:
    // Null with *error set when the address cannot be bound.
    static std::unique_ptr<HttpServer> Start(const HttpAccess& access, std::vector<HttpRoute> routes,
                                             std::string* error);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int Port() const;
    // Closes every connection and stream at once and ends the I/O thread; a window call under way is
    // waited for a moment only, and its answer goes nowhere.
    void Stop();

    struct Core;

private:
    HttpServer() = default;
    std::shared_ptr<Core> core_;
};

} // namespace platform::display
