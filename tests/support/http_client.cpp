/*
 * Speaks HTTP/1.1 over loopback sockets, with poll bounding each wait for data. The request
 * methods of Client all go through Send, which connects if needed, writes the request, reads up to
 * the blank line, parses the headers and then takes the body by its length or to the end of the
 * connection. The descriptor and the bytes read past the last answer carry over between requests
 * on a kept connection. The free functions work on bare descriptors, and Client builds on some of
 * them.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace test_http {
namespace {

// More bytes into buffer; false at the end of the connection or after 30 s without a byte.
bool ReadMore(int fd, std::string* buffer) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0)
        return false;
    char chunk[16384];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0)
        return false;
    buffer->append(chunk, static_cast<std::size_t>(n));
    return true;
}

} // namespace

bool SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return instead of a SIGPIPE, which would end the test
        // process.
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

int ConnectRaw(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

Raw::~Raw() {
    if (fd >= 0)
        close(fd);
}

std::string ReadAll(int fd, int timeoutMs, bool* closed) {
    std::string out;
    char chunk[16384];
    if (closed)
        *closed = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return out;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        // An orderly close (0) and an error such as a reset (-1) both count as closed; only the
        // timeout above leaves *closed false.
        if (n <= 0) {
            if (closed)
                *closed = true;
            return out;
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
}

int StatusOf(const std::string& text) {
    // Both prefixes are 9 characters long, and atoi stops at the space after the number: "HTTP/1.1
    // 404 Not Found" gives 404.
    if (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0)
        return 0;
    return std::atoi(text.c_str() + 9);
}

Client::Client(std::string host, int port) : host_(std::move(host)), port_(port) {}

Client::~Client() {
    Disconnect();
}

bool Client::Connect() {
    if (fd_ >= 0)
        return true;
    fd_ = ConnectRaw(port_);
    // Bytes left from an earlier connection would otherwise be parsed as the start of the next
    // answer.
    pending_.clear();
    return fd_ >= 0;
}

void Client::Disconnect() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

Result Client::Get(const std::string& path, const Headers& headers) {
    return Send("GET", path, headers, nullptr, "", nullptr);
}

Result Client::Get(const std::string& path, const Headers& headers,
                   const std::function<bool(const char*, std::size_t)>& receive) {
    return Send("GET", path, headers, nullptr, "", &receive);
}

Result Client::Post(const std::string& path, const Headers& headers, const std::string& body,
                    const std::string& type) {
    return Send("POST", path, headers, &body, type, nullptr);
}

Result Client::Delete(const std::string& path, const Headers& headers) {
    return Send("DELETE", path, headers, nullptr, "", nullptr);
}

Result Client::Send(const std::string& method, const std::string& path, const Headers& headers,
                    const std::string* body, const std::string& type,
                    const std::function<bool(const char*, std::size_t)>* receive) {
    // Noted before Connect, after which the descriptor is open either way. A retry follows
    // Disconnect, so the nested call sees false here and there is at most one retry.
    bool reused = fd_ >= 0;
    if (!Connect())
        return std::nullopt;
    std::string text = method + " " + path + " HTTP/1.1\r\n";
    if (headers.find("Host") == headers.end())
        text += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
    for (auto& [name, value] : headers)
        text += name + ": " + value + "\r\n";
    if (body) {
        text += "Content-Type: " + type + "\r\n";
        text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    }
    // A streamed GET asks for close even with keep-alive on, since its connection is dropped after
    // the answer.
    text += keepAlive_ && !receive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (body)
        text += *body;
    if (!SendAll(fd_, text)) {
        Disconnect();
        // A kept connection the server closed meanwhile: once more on a new one.
        return reused ? Send(method, path, headers, body, type, receive) : std::nullopt;
    }
    std::string& in = pending_;
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(fd_, &in)) {
            Disconnect();
            // Retried only when not one byte of an answer came; a partly received head is a
            // failure.
            if (reused && in.empty())
                return Send(method, path, headers, body, type, receive);
            return std::nullopt;
        }
    Response r;
    r.status = StatusOf(in);
    if (!r.status) {
        Disconnect();
        return std::nullopt;
    }
    // The head keeps the line end of its last header, so the loop below finds one for each line;
    // the erase also drops the blank line, leaving in at the first body byte.
    std::string head = in.substr(0, end + 2);
    in.erase(0, end + 4);
    long long length = -1;
    bool close = false;
    // Starts behind the status line. For "HTTP/1.1 200 OK" and "A: b", pos is 17, the line ends at
    // 21, and pos becomes 23, the size of head, which ends the loop.
    for (std::size_t pos = head.find("\r\n") + 2; pos < head.size();) {
        std::size_t eol = head.find("\r\n", pos);
        std::string line = head.substr(pos, eol - pos);
        pos = eol + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        // For a value of spaces alone the search gives npos, and erase then empties it.
        value.erase(0, value.find_first_not_of(' '));
        if (strcasecmp(name.c_str(), "Content-Length") == 0)
            length = std::atoll(value.c_str());
        if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
            close = true;
        r.headers.emplace(name, value);
    }
    // Without a length the body is a stream: what arrived along with the head goes to receive
    // first, then each chunk as it comes, until 30 s pass without data.
    if (receive && length < 0) {
        if (!in.empty() && !(*receive)(in.data(), in.size())) {
            Disconnect();
            return r;
        }
        in.clear();
        for (;;) {
            char chunk[16384];
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                break;
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0 || !(*receive)(chunk, static_cast<std::size_t>(n)))
                break;
        }
        Disconnect();
        return r;
    }
    if (length < 0) { // to the end of the connection
        while (ReadMore(fd_, &in)) {
        }
        r.body = std::move(in);
        in.clear();
        Disconnect();
        return r;
    }
    // The buffer may already hold more than this body; the surplus stays in pending_ for the next
    // answer.
    while (static_cast<long long>(in.size()) < length)
        if (!ReadMore(fd_, &in)) {
            Disconnect();
            return std::nullopt;
        }
    r.body = in.substr(0, static_cast<std::size_t>(length));
    in.erase(0, static_cast<std::size_t>(length));
    // With a known length, receive gets the whole body in one call, and its result has no effect.
    if (receive)
        (*receive)(r.body.data(), r.body.size());
    if (close || !keepAlive_ || receive)
        Disconnect();
    return r;
}

} // namespace test_http
