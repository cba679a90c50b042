#include "platform/display/http_server.h"

#include "platform/display/access.h"
#include "platform/display/request_reader.h"
#include "platform/kernel/thread_name.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <regex>
#include <thread>

namespace platform::display {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// An error answer is followed by reading (and dropping) what the client still sends, so that closing does not
// reset the connection before the client has read the answer; at most this much and this long.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);
// How long Stop waits for a window call under way before it leaves it behind.
constexpr auto kCallPatience = std::chrono::milliseconds(500);

const std::pair<const char*, const char*> kDefaultHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
};

std::string HeadText(int status, const HttpResponse& res, bool keepAlive, bool eventStream) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (auto& [name, value] : kDefaultHeaders) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    for (auto& [name, value] : res.headers)
        out += name + ": " + value + "\r\n";
    if (eventStream) {
        out += "Content-Type: text/event-stream\r\nConnection: close\r\n\r\n";
        return out;
    }
    out += "Content-Type: " + res.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

class Connection;

} // namespace

std::optional<std::string> HttpRequest::Param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        std::size_t amp = rest.find('&');
        std::string_view part = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        std::size_t eq = part.find('=');
        if (DecodePercent(part.substr(0, eq), true) == name)
            return eq == std::string_view::npos ? std::string() : DecodePercent(part.substr(eq + 1), true);
    }
    return std::nullopt;
}

struct HttpServer::Core : std::enable_shared_from_this<Core> {
    struct Route {
        std::string method;
        std::regex pattern;
        RunOn where;
        HttpHandler handler;
    };

    HttpAccess access;
    std::vector<Route> routes;
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    std::list<std::shared_ptr<Connection>> connections; // I/O thread only, in the order they came
    std::thread ioThread, callThread;

    // The window-call thread's queue.
    std::mutex callLock;
    std::condition_variable callWake;
    std::deque<std::function<void()>> calls;
    bool callsEnd = false, callBusy = false;

    void Accept();
    void Accepted(tcp::socket socket);
    // The access rules; true when they answered the request themselves.
    bool Admit(const HttpRequest& req, HttpResponse& res);
    const Route* Find(const std::string& method, const std::string& path, std::vector<std::string>* matches,
                      bool* pathKnown);
    bool QueueCall(std::function<void()> call);
    void CallLoop();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase { Idle, Head, Body, Handling, Writing, Streaming, Draining, Closed };

    Connection(HttpServer::Core& core, tcp::socket socket)
        : core_(core), socket_(std::move(socket)), timer_(core.io) {}

    void Begin(std::list<std::shared_ptr<Connection>>::iterator self) {
        self_ = self;
        BecomeIdle();
    }
    Phase phase() const { return phase_; }
    Clock::time_point idleSince() const { return idleSince_; }
    // What closing it costs, for making room at the cap: 2 its answer has gone out (draining), 1 it has no
    // whole head (idle, or part of one), 0 a request under way or an event stream: it stays.
    int Expendable() const {
        if (phase_ == Phase::Draining)
            return 2;
        return phase_ == Phase::Idle || phase_ == Phase::Head ? 1 : 0;
    }

    void Close() {
        if (phase_ == Phase::Closed)
            return;
        phase_ = Phase::Closed;
        timer_.cancel();
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
        auto keep = shared_from_this();
        core_.connections.erase(self_);
        if (auto closed = std::move(onClose_))
            closed();
    }

    // Event stream text from any thread, moved here by the sink.
    void StreamText(std::string text) {
        if (phase_ != Phase::Streaming)
            return;
        // It has stopped reading: dropped, not buffered. (One state larger than the cap still goes out
        // alone.)
        if (backlogBytes_ > 0 && backlogBytes_ + text.size() > kMaxStreamBacklog)
            return Close();
        backlogBytes_ += text.size();
        backlog_.push_back(std::move(text));
        if (!writing_)
            WriteNextEvent();
    }
    void CloseStreamWhenSent() {
        closeWhenSent_ = true;
        if (phase_ == Phase::Streaming && !writing_ && backlog_.empty())
            Close();
    }

    // An answer computed on the window-call thread comes back here.
    void Respond(HttpResponse res) {
        if (phase_ != Phase::Handling)
            return;
        if (res.stream)
            return OpenStream(std::move(res));
        Write(std::move(res), keepAlive_);
    }

private:
    void BecomeIdle() {
        phase_ = Phase::Idle;
        idleSince_ = Clock::now();
        reader_.Reset();
        head_ = false;
        Arm(std::chrono::seconds(kIdleSeconds));
        if (pending_.empty())
            return Read();
        std::string next = std::move(pending_);
        pending_.clear();
        Take(next);
    }

    void Arm(Clock::duration after) {
        timer_.expires_after(after);
        timer_.async_wait([self = shared_from_this(), generation = ++timerGeneration_](error_code ec) {
            if (!ec && generation == self->timerGeneration_)
                self->TimedOut();
        });
    }
    void Disarm() {
        ++timerGeneration_;
        timer_.cancel();
    }

    void TimedOut() {
        switch (phase_) {
        case Phase::Idle:
        case Phase::Writing:
        case Phase::Draining:
            return Close();
        case Phase::Head:
        case Phase::Body:
            return Fail(408, "the request took too long");
        case Phase::Streaming:
            return StreamTick();
        case Phase::Handling:
        case Phase::Closed:
            return;
        }
    }

    // One read at a time: a deadline may answer while a read is still waiting for bytes.
    void Read() {
        if (reading_)
            return;
        reading_ = true;
        socket_.async_read_some(asio::buffer(chunk_),
                                [self = shared_from_this()](error_code ec, std::size_t n) {
                                    self->reading_ = false;
                                    self->Arrived(ec, n);
                                });
    }

    void Arrived(error_code ec, std::size_t n) {
        if (phase_ == Phase::Closed)
            return;
        if (ec)
            return Close();
        if (phase_ == Phase::Draining) {
            drained_ += n;
            return drained_ > kDrainBytes ? Close() : Read();
        }
        if (phase_ == Phase::Idle || phase_ == Phase::Head || phase_ == Phase::Body)
            Take(std::string_view(chunk_.data(), n));
        // Anything else came while the answer to a limit goes out: nobody reads it.
    }

    // Bytes of the request being read. The reader counts each against its limit before keeping it; what it
    // does not use belongs to the next request and waits, at most one read's worth, until this one is
    // answered.
    void Take(std::string_view bytes) {
        if (phase_ == Phase::Idle) {
            phase_ = Phase::Head;
            // A total deadline from the first byte: dripping does not extend it.
            Arm(std::chrono::seconds(kHeadSeconds));
        }
        std::size_t used = reader_.Feed(bytes);
        switch (reader_.state()) {
        case RequestReader::State::Failed:
            return Fail(reader_.status(), reader_.why());
        case RequestReader::State::HeadDone:
            return HeadRead(bytes.substr(used));
        case RequestReader::State::Done:
            pending_.assign(bytes.substr(used));
            return Dispatch();
        case RequestReader::State::Head:
        case RequestReader::State::Body:
            return Read();
        }
    }

    // The access rules need the head only: they run before the body is read, so a client without the token
    // never has one kept.
    void HeadRead(std::string_view rest) {
        const RequestHead& head = reader_.head();
        keepAlive_ = head.keepAlive;
        head_ = head.method == "HEAD";
        req_ = HttpRequest();
        req_.method = head.method;
        std::string_view target = head.target;
        std::size_t question = target.find('?');
        req_.path = DecodePercent(target.substr(0, question), false);
        if (question != std::string_view::npos)
            req_.query = std::string(target.substr(question + 1));
        req_.host = head.host;
        req_.cookie = head.cookie;
        req_.origin = head.origin;
        req_.contentType = head.contentType;

        HttpResponse res;
        if (core_.Admit(req_, res)) {
            if (head.hasBody)
                return Finish(std::move(res)); // its body is not read: the connection ends
            pending_.assign(rest);
            return Write(std::move(res), keepAlive_);
        }
        reader_.Continue();
        if (reader_.state() == RequestReader::State::Done) {
            pending_.assign(rest);
            return Dispatch();
        }
        phase_ = Phase::Body;
        Arm(std::chrono::seconds(kBodySeconds));
        if (rest.empty())
            return Read();
        Take(rest);
    }

    void Dispatch() {
        Disarm();
        phase_ = Phase::Handling;
        HttpRequest req = std::move(req_);
        req.body = std::move(reader_.body());
        reader_.Reset();

        HttpResponse res;
        bool known = false;
        auto* route = core_.Find(req.method, req.path, &req.matches, &known);
        if (!route) {
            res.Refuse(404, "not found");
            return Write(std::move(res), keepAlive_);
        }
        if (route->where == RunOn::Io) {
            Run(*route, req, res);
            return Respond(std::move(res));
        }
        std::weak_ptr<Connection> weak = shared_from_this();
        auto* io = &core_.io;
        bool queued = core_.QueueCall([weak, io, route, req = std::move(req)] {
            HttpResponse answer;
            Run(*route, req, answer);
            asio::post(*io, [weak, answer = std::move(answer)]() mutable {
                if (auto self = weak.lock())
                    self->Respond(std::move(answer));
            });
        });
        if (!queued) {
            res.Refuse(503, "the program is busy");
            Write(std::move(res), false);
        }
    }

    static void Run(const HttpServer::Core::Route& route, const HttpRequest& req, HttpResponse& res) {
        try {
            route.handler(req, res);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "display: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
            res = HttpResponse();
            res.Refuse(500, "internal error");
        }
    }

    void Write(HttpResponse res, bool keepAlive) {
        phase_ = Phase::Writing;
        out_ = HeadText(res.status, res, keepAlive, false);
        if (!head_)
            out_ += res.body;
        Arm(std::chrono::seconds(kWriteSeconds));
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                              if (self->phase_ != Phase::Writing)
                                  return;
                              self->out_.clear();
                              self->out_.shrink_to_fit();
                              if (ec || !keepAlive)
                                  return self->Close();
                              self->BecomeIdle();
                          });
    }

    // An answer before the request was read whole (a limit, a deadline): the connection ends after it.
    void Fail(int status, const char* why) {
        HttpResponse res;
        res.Refuse(status, why);
        Finish(std::move(res));
    }

    // The answer goes out, then what the client still sends is read and dropped for a moment, so that
    // closing does not reset the connection before the client has read the answer.
    void Finish(HttpResponse res) {
        reader_.Reset();
        pending_.clear();
        pending_.shrink_to_fit();
        phase_ = Phase::Writing;
        out_ = HeadText(res.status, res, false, false);
        if (!head_)
            out_ += res.body;
        Arm(std::chrono::seconds(kWriteSeconds));
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              if (self->phase_ != Phase::Writing)
                                  return;
                              if (ec)
                                  return self->Close();
                              error_code ignored;
                              self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                              self->phase_ = Phase::Draining;
                              self->Arm(kDrainTime);
                              self->Read();
                          });
    }

    void OpenStream(HttpResponse res) {
        phase_ = Phase::Streaming;
        onClose_ = std::move(res.onClose);
        backlogBytes_ = 0;
        std::string head = HeadText(200, res, false, true);
        backlogBytes_ += head.size();
        backlog_.push_back(std::move(head));
        WriteNextEvent();
        Arm(std::chrono::milliseconds(core_.access.pingMilliseconds));
        res.stream(MakeSink());
    }

    std::shared_ptr<EventSink> MakeSink();

    void WriteNextEvent() {
        writing_ = true;
        writeStarted_ = Clock::now();
        current_ = std::move(backlog_.front());
        backlog_.pop_front();
        asio::async_write(socket_, asio::buffer(current_),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                              auto& c = *self;
                              if (c.phase_ != Phase::Streaming)
                                  return;
                              c.writing_ = false;
                              c.backlogBytes_ -= c.current_.size();
                              c.current_.clear();
                              if (ec)
                                  return c.Close();
                              if (!c.backlog_.empty())
                                  return c.WriteNextEvent();
                              if (c.closeWhenSent_)
                                  c.Close();
                          });
    }

    void StreamTick() {
        // A write that has not gone out for this long: the client no longer reads.
        if (writing_ && Clock::now() - writeStarted_ > std::chrono::seconds(kWriteSeconds))
            return Close();
        if (!writing_ && backlog_.empty())
            StreamText(": ping\n\n"); // finds a browser that went away
        if (phase_ == Phase::Streaming)
            Arm(std::chrono::milliseconds(core_.access.pingMilliseconds));
    }

    HttpServer::Core& core_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned timerGeneration_ = 0;
    std::list<std::shared_ptr<Connection>>::iterator self_;
    Phase phase_ = Phase::Idle;
    Clock::time_point idleSince_;

    std::array<char, 4096> chunk_;
    RequestReader reader_;
    std::string pending_; // read past the request being answered: the next one's first bytes
    HttpRequest req_;     // its head, from the time the head is read
    std::size_t drained_ = 0;
    bool keepAlive_ = false, head_ = false, reading_ = false;
    std::string out_;

    std::deque<std::string> backlog_;
    std::string current_;
    std::size_t backlogBytes_ = 0;
    bool writing_ = false, closeWhenSent_ = false;
    Clock::time_point writeStarted_;
    std::function<void()> onClose_;
};

// A stream as the publisher sees it: text goes to the I/O thread, which owns the connection.
class Sink : public EventSink {
public:
    Sink(std::weak_ptr<HttpServer::Core> core, std::weak_ptr<Connection> connection)
        : core_(std::move(core)), connection_(std::move(connection)) {}
    bool Send(std::string text) override {
        if (closed_.load(std::memory_order_acquire))
            return false;
        auto core = core_.lock();
        if (!core)
            return false;
        asio::post(core->io, [c = connection_, text = std::move(text)]() mutable {
            if (auto self = c.lock())
                self->StreamText(std::move(text));
        });
        return true;
    }
    void Close() override {
        if (closed_.exchange(true))
            return;
        if (auto core = core_.lock())
            asio::post(core->io, [c = connection_] {
                if (auto self = c.lock())
                    self->CloseStreamWhenSent();
            });
    }
    bool Closed() const override { return closed_.load(std::memory_order_acquire); }
    void MarkClosed() { closed_.store(true, std::memory_order_release); }

private:
    std::weak_ptr<HttpServer::Core> core_;
    std::weak_ptr<Connection> connection_;
    std::atomic<bool> closed_{false};
};

std::shared_ptr<EventSink> Connection::MakeSink() {
    auto sink = std::make_shared<Sink>(core_.weak_from_this(), weak_from_this());
    // The sink says closed as soon as the connection is.
    auto previous = std::move(onClose_);
    onClose_ = [weak = std::weak_ptr<Sink>(sink), previous = std::move(previous)] {
        if (auto s = weak.lock())
            s->MarkClosed();
        if (previous)
            previous();
    };
    return sink;
}

} // namespace

void HttpServer::Core::Accept() {
    acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, say: try again shortly rather than spin.
            self->acceptPause.expires_after(std::chrono::milliseconds(100));
            self->acceptPause.async_wait([self](error_code e) {
                if (!e)
                    self->Accept();
            });
            return;
        }
        self->Accepted(std::move(socket));
        self->Accept();
    });
}

void HttpServer::Core::Accepted(tcp::socket socket) {
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec); // small answers go out at once, not after a delayed ack
    if (connections.size() >= kMaxConnections) {
        // Those that have not sent a whole head go first, oldest first: a client that sends its head at once
        // is past them before many newer ones can come, however fast they are replaced.
        std::shared_ptr<Connection> oldest;
        for (auto& c : connections) {
            int rank = c->Expendable();
            if (rank > 0 && (!oldest || rank > oldest->Expendable() ||
                             (rank == oldest->Expendable() && c->idleSince() < oldest->idleSince())))
                oldest = c;
        }
        if (!oldest) {
            // Nobody can make room: a short answer into the new socket's empty buffer, and it is closed.
            HttpResponse res;
            res.Refuse(503, "too many connections");
            std::string text = HeadText(503, res, false, false) + res.body;
            socket.non_blocking(true, ec);
            asio::write(socket, asio::buffer(text), ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            return;
        }
        oldest->Close();
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->Begin(std::prev(connections.end()));
}

bool HttpServer::Core::Admit(const HttpRequest& req, HttpResponse& res) {
    if (!HostAllowed(req.host, access.address, access.port))
        return res.Refuse(403, "wrong host"), true;
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST")
        return res.Refuse(405, "method not allowed"), true;
    auto cookie = CookieValue(req.cookie, CookieName(access.port));
    bool byCookie = cookie && SameToken(*cookie, access.token);
    auto query = req.Param("token");
    bool byQuery = query && SameToken(*query, access.token);
    if (!byCookie && !byQuery)
        return res.Refuse(403, "this address needs the token of the running program"), true;
    if (req.method == "POST") {
        if (!OriginAllowed(req.origin, req.host))
            return res.Refuse(403, "cross-origin request"), true;
        if (!IsJsonMediaType(req.contentType))
            return res.Refuse(415, "JSON expected"), true;
    }
    if (byQuery && req.method != "POST" && req.path == "/") {
        // The token moves into a cookie that scripts cannot read and other sites cannot send.
        res.status = 303;
        res.Set("", "text/plain");
        res.headers.emplace_back("Set-Cookie", CookieName(access.port) + "=" + access.token +
                                                   "; Path=/; HttpOnly; SameSite=Strict");
        res.headers.emplace_back("Location", "/");
        return true;
    }
    return false;
}

const HttpServer::Core::Route* HttpServer::Core::Find(const std::string& method, const std::string& path,
                                                      std::vector<std::string>* matches, bool* pathKnown) {
    std::string want = method == "HEAD" ? "GET" : method;
    std::smatch m;
    for (auto& route : routes) {
        if (!std::regex_match(path, m, route.pattern))
            continue;
        *pathKnown = true;
        if (route.method != want)
            continue;
        matches->clear();
        for (auto& group : m)
            matches->push_back(group.str());
        return &route;
    }
    return nullptr;
}

bool HttpServer::Core::QueueCall(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(callLock);
    if (callsEnd || calls.size() >= kMaxQueuedCalls)
        return false;
    calls.push_back(std::move(call));
    callWake.notify_all();
    return true;
}

void HttpServer::Core::CallLoop() {
    NameCurrentThread("display-call");
    std::unique_lock<std::mutex> hold(callLock);
    for (;;) {
        callWake.wait(hold, [&] { return callsEnd || !calls.empty(); });
        if (callsEnd)
            break;
        auto call = std::move(calls.front());
        calls.pop_front();
        callBusy = true;
        hold.unlock();
        call();
        call = nullptr;
        hold.lock();
        callBusy = false;
        callWake.notify_all();
    }
    callBusy = false;
    callWake.notify_all();
}

std::unique_ptr<HttpServer> HttpServer::Start(const HttpAccess& access, std::vector<HttpRoute> routes,
                                              std::string* error) {
    auto core = std::make_shared<Core>();
    core->access = access;
    for (auto& r : routes)
        core->routes.push_back(Core::Route{r.method, std::regex(r.pattern), r.where, std::move(r.handler)});
    error_code ec;
    auto address = asio::ip::make_address(access.address, ec);
    tcp::endpoint endpoint(address, static_cast<unsigned short>(access.port));
    if (!ec)
        core->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        core->acceptor.bind(endpoint, ec);
    if (!ec)
        core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        *error =
            "cannot listen on " + access.address + ":" + std::to_string(access.port) + ": " + ec.message();
        return nullptr;
    }
    core->access.port = core->acceptor.local_endpoint().port();
    core->Accept();
    core->ioThread = std::thread([core = core.get()] {
        NameCurrentThread("display");
        core->io.run();
    });
    core->callThread = std::thread([core] { core->CallLoop(); });
    std::unique_ptr<HttpServer> server(new HttpServer());
    server->core_ = std::move(core);
    return server;
}

HttpServer::~HttpServer() {
    Stop();
}

int HttpServer::Port() const {
    return core_ ? core_->access.port : 0;
}

void HttpServer::Stop() {
    if (!core_)
        return;
    auto core = std::move(core_);
    asio::post(core->io, [c = core.get()] {
        error_code ec;
        c->acceptor.close(ec);
        c->acceptPause.cancel();
        while (!c->connections.empty())
            c->connections.front()->Close();
        c->io.stop();
    });
    if (core->ioThread.joinable())
        core->ioThread.join();
    // What the closing aborted (the accept, reads, timers) completes now, letting go of what it holds; the
    // I/O thread has ended, so this thread is the only one.
    core->io.restart();
    core->io.poll();
    // The window-call thread may be inside a window's handler waiting for a person; it is waited for a
    // moment only, then left to finish on its own (it keeps what it uses alive).
    {
        std::unique_lock<std::mutex> hold(core->callLock);
        core->callsEnd = true;
        core->calls.clear();
        core->callWake.notify_all();
        core->callWake.wait_for(hold, kCallPatience, [&] { return !core->callBusy; });
    }
    if (core->callThread.joinable()) {
        bool idle;
        {
            std::lock_guard<std::mutex> hold(core->callLock);
            idle = !core->callBusy;
        }
        if (idle)
            core->callThread.join();
        else
            core->callThread.detach();
    }
}

} // namespace platform::display
