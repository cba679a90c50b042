// A small blocking HTTP/1.1 client for tests and benchmarks that talk to the display server on loopback: one
// connection per request unless kept alive, a streamed GET for event streams, and raw sockets for clients
// that misbehave on purpose.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <strings.h>

namespace test_http {

struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
using Headers = std::multimap<std::string, std::string, NoCase>;

struct Response {
    int status = 0;
    std::string body;
    Headers headers;
    std::string get_header_value(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};
// Empty when the connection failed or the answer was not HTTP.
using Result = std::optional<Response>;

class Client {
public:
    Client(std::string host, int port);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Keeps one connection for the requests that follow.
    void set_keep_alive(bool on) { keepAlive_ = on; }
    void set_tcp_nodelay(bool) {} // always on

    Result Get(const std::string& path, const Headers& headers = {});
    // The body is given to receive as it comes, until the server closes or receive says false.
    Result Get(const std::string& path, const Headers& headers,
               const std::function<bool(const char*, std::size_t)>& receive);
    Result Post(const std::string& path, const Headers& headers, const std::string& body,
                const std::string& type);
    Result Delete(const std::string& path, const Headers& headers);

private:
    Result Send(const std::string& method, const std::string& path, const Headers& headers,
                const std::string* body, const std::string& type,
                const std::function<bool(const char*, std::size_t)>* receive);
    bool Connect();
    void Disconnect();

    std::string host_;
    int port_;
    bool keepAlive_ = false;
    int fd_ = -1;
    std::string pending_; // read past the last answer
};

// A connected loopback socket for a client that misbehaves; -1 when none could be made.
int ConnectRaw(int port);
// A raw connection that is closed when it goes out of scope.
struct Raw {
    explicit Raw(int port) : fd(ConnectRaw(port)) {}
    ~Raw();
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    int fd;
};
// All of text; false when the connection broke first.
bool SendAll(int fd, const std::string& text);
// Everything the peer sends until it closes (*closed true) or timeoutMs passes without a byte.
std::string ReadAll(int fd, int timeoutMs = 30000, bool* closed = nullptr);
// The status code of the answer at the start of text, or 0.
int StatusOf(const std::string& text);

} // namespace test_http
