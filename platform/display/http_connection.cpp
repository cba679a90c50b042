// One client's connection: the request's phases from the first byte to the answer or the event stream,
// each with its deadline.
#include "platform/display/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>

namespace platform::display {

namespace http = boost::beast::http;

namespace {

// An error answer is followed by reading (and dropping) what the client still sends, so that closing does not
// reset the connection before the client has read the answer; at most this much and this long.
constexpr std::size_t kDrainBytes = 64 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

// These go out with every answer and event stream. A route's own headers are appended after them,
// not merged, so a route that sets one of these names sends it twice.
const std::pair<const char*, const char*> kDefaultHeaders[] = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
};

} // namespace

// The status line comes from the argument, not from res.status: OpenStream passes 200 whatever the
// route left there. An event stream has no length to announce, so its head says the connection
// closes and the end of the connection is the end of the stream.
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
    // Stated for a HEAD request too: the callers leave the body out, but the length is still the
    // one a GET would have.
    out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return out;
}

// The connection must already be in core_.connections, with self pointing at its place there,
// because Close erases through it. It also must be owned by a shared_ptr by now, since Arm calls
// shared_from_this.
void Connection::Begin(std::list<std::shared_ptr<Connection>>::iterator self) {
    self_ = self;
    BecomeIdle();
}

int Connection::Expendable() const {
    if (phase_ == Phase::Draining)
        return 2;
    return phase_ == Phase::Idle || phase_ == Phase::Head ? 1 : 0;
}

void Connection::Close() {
    if (phase_ == Phase::Closed)
        return;
    // Set before anything is cancelled: the aborted timer, read and write handlers still run
    // later, and the phase is how they know to do nothing. It also makes a second Close return at
    // once.
    phase_ = Phase::Closed;
    timer_.cancel();
    error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    // The list may hold the last strong reference, so without this one the erase could destroy the
    // object before onClose_ has run.
    auto keep = shared_from_this();
    core_.connections.erase(self_);
    if (auto closed = std::move(onClose_))
        closed();
}

void Connection::StreamText(std::string text) {
    if (phase_ != Phase::Streaming)
        return;
    // It has stopped reading: dropped, not buffered. (One state larger than the cap still goes out
    // alone.)
    if (backlogBytes_ > 0 && backlogBytes_ + text.size() > kMaxStreamBacklog)
        return Close();
    // Counts the text being written as well as those waiting; WriteNextEvent takes a text's size
    // off only when its write completes.
    backlogBytes_ += text.size();
    backlog_.push_back(std::move(text));
    // Only one write may be under way on the socket; a running one picks up this text when it
    // completes.
    if (!writing_)
        WriteNextEvent();
}

// Ends the stream after what is already queued. With a write under way only the flag is set, and
// the completion in WriteNextEvent closes once the backlog is empty.
void Connection::CloseStreamWhenSent() {
    closeWhenSent_ = true;
    if (phase_ == Phase::Streaming && !writing_ && backlog_.empty())
        Close();
}

void Connection::Respond(HttpResponse res) {
    // An answer from the window-call thread may arrive after the connection was closed; it is
    // dropped here.
    if (phase_ != Phase::Handling)
        return;
    if (res.stream)
        return OpenStream(std::move(res));
    Write(std::move(res), keepAlive_);
}

// Starts the wait for the next request, which may already be here. If one read brought two GETs,
// Take left the second in pending_ while the first was answered; the end of that write comes here
// and the second is taken without reading the socket.
void Connection::BecomeIdle() {
    phase_ = Phase::Idle;
    idleSince_ = Clock::now();
    reader_.Reset();
    head_ = false;
    Arm(std::chrono::seconds(kIdleSeconds));
    if (pending_.empty())
        return Read();
    // Moved to a local first, because Take assigns to pending_ while it still looks at these
    // bytes.
    std::string next = std::move(pending_);
    pending_.clear();
    Take(next);
}

void Connection::Arm(Clock::duration after) {
    timer_.expires_after(after);
    // Rearming cancels the old wait, but a handler that had already expired and was queued still
    // runs without an error. The generation catches it: one armed as 3 finds 4 after the next Arm
    // and does nothing. The captured pointer keeps the connection alive while a wait is pending.
    timer_.async_wait([self = shared_from_this(), generation = ++timerGeneration_](error_code ec) {
        if (!ec && generation == self->timerGeneration_)
            self->TimedOut();
    });
}

// Raising the generation also silences an expiry that is already queued, which cancel cannot take
// back.
void Connection::Disarm() {
    ++timerGeneration_;
    timer_.cancel();
}

void Connection::TimedOut() {
    switch (phase_) {
    case Phase::Idle:
    case Phase::Writing:
    case Phase::Draining:
        // An idle client has no request to answer, and in the other two phases the answer has had
        // its time, so nothing more is said.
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

void Connection::Read() {
    // After a 408 the read that was waiting is still pending when Finish asks for another. That
    // one then serves the draining; a second would share chunk_ with it.
    if (reading_)
        return;
    reading_ = true;
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](error_code ec, std::size_t n) {
        self->reading_ = false;
        self->Arrived(ec, n);
    });
}

void Connection::Arrived(error_code ec, std::size_t n) {
    if (phase_ == Phase::Closed)
        return;
    // The client closing its side arrives here as an error too; while draining, that is the normal
    // end.
    if (ec)
        return Close();
    if (phase_ == Phase::Draining) {
        drained_ += n;
        // The count runs over the whole drain. With full reads of 4096 bytes, the sixteenth makes
        // 65536 and reading goes on; the seventeenth passes the limit and closes.
        return drained_ > kDrainBytes ? Close() : Read();
    }
    if (phase_ == Phase::Idle || phase_ == Phase::Head || phase_ == Phase::Body)
        Take(std::string_view(chunk_.data(), n));
    // Anything else came while the answer to a limit goes out: nobody reads it.
}

void Connection::Take(std::string_view bytes) {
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
        // Copied, because bytes may point into chunk_, which the next read overwrites.
        pending_.assign(bytes.substr(used));
        return Dispatch();
    case RequestReader::State::Head:
    case RequestReader::State::Body:
        return Read();
    }
}

// Runs when the reader pauses after the head; rest is what came behind it, either body or the next
// request.
void Connection::HeadRead(std::string_view rest) {
    const RequestHead& head = reader_.head();
    keepAlive_ = head.keepAlive;
    head_ = head.method == "HEAD";
    req_ = HttpRequest();
    req_.method = head.method;
    std::string_view target = head.target;
    std::size_t question = target.find('?');
    req_.path = DecodePercent(target.substr(0, question), false);
    // The query stays encoded: Param splits it at '&' first and decodes each part afterwards, so
    // in "a=1%262" the encoded '&' remains part of the value.
    if (question != std::string_view::npos)
        req_.query = std::string(target.substr(question + 1));
    req_.host = head.host;
    req_.cookie = head.cookie;
    req_.origin = head.origin;
    req_.contentType = head.contentType;

    HttpResponse res;
    // True means Admit has filled in the answer, a refusal or the redirect that sets the cookie,
    // and no route runs.
    if (core_.Admit(req_, res)) {
        // Left unread on a kept connection, the body would be parsed as the next request.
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
    // Replaces what is left of the head's deadline with a full one for the body.
    Arm(std::chrono::seconds(kBodySeconds));
    if (rest.empty())
        return Read();
    Take(rest);
}

void Connection::Dispatch() {
    // A request being handled has no deadline: a window call may take as long as it needs.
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
        // Runs on the I/O thread, so every other connection waits until the handler returns.
        Run(*route, req, res);
        return Respond(std::move(res));
    }
    // Weak, so a slow window call does not keep a closed connection alive. The plain io and route
    // pointers hold because the call thread owns a reference to the core.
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
    // The queue is full or the server is stopping.
    if (!queued) {
        res.Refuse(503, "the program is busy");
        Write(std::move(res), false);
    }
}

// Runs on the I/O or the window-call thread, so it touches no connection. An exception that left
// either thread's function would end the program.
void Connection::Run(const HttpServer::Core::Route& route, const HttpRequest& req, HttpResponse& res) {
    try {
        route.handler(req, res);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "display: %s %s: %s\n", req.method.c_str(), req.path.c_str(), e.what());
        // Starts afresh, so that nothing the handler had set before it threw goes out with the
        // error.
        res = HttpResponse();
        res.Refuse(500, "internal error");
    }
}

void Connection::Write(HttpResponse res, bool keepAlive) {
    phase_ = Phase::Writing;
    // A member, because the buffer must stay in place until the asynchronous write completes.
    out_ = HeadText(res.status, res, keepAlive, false);
    if (!head_)
        out_ += res.body;
    Arm(std::chrono::seconds(kWriteSeconds));
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                          if (self->phase_ != Phase::Writing)
                              return;
                          self->out_.clear();
                          // Gives the memory back, so an idle connection does not hold on to a
                          // large answer.
                          self->out_.shrink_to_fit();
                          if (ec || !keepAlive)
                              return self->Close();
                          self->BecomeIdle();
                      });
}

void Connection::Fail(int status, const char* why) {
    HttpResponse res;
    res.Refuse(status, why);
    Finish(std::move(res));
}

void Connection::Finish(HttpResponse res) {
    reader_.Reset();
    pending_.clear();
    pending_.shrink_to_fit();
    phase_ = Phase::Writing;
    out_ = HeadText(res.status, res, false, false);
    if (!head_)
        out_ += res.body;
    Arm(std::chrono::seconds(kWriteSeconds));
    asio::async_write(socket_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
        if (self->phase_ != Phase::Writing)
            return;
        if (ec)
            return self->Close();
        error_code ignored;
        // Only the sending side is shut: the client sees the answer end while its remaining bytes
        // can still be read.
        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
        self->phase_ = Phase::Draining;
        // One deadline for the whole drain; Arrived does not renew it.
        self->Arm(kDrainTime);
        self->Read();
    });
}

// The order matters. StreamText ignores text outside the Streaming phase, MakeSink wraps the
// onClose_ set here, and the head must be queued before the route gets the sink, or an event could
// precede it.
void Connection::OpenStream(HttpResponse res) {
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

// Needs a non-empty backlog and no write under way. current_ keeps the text in place until the
// write completes.
void Connection::WriteNextEvent() {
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

void Connection::StreamTick() {
    // A write that has not gone out for this long: the client no longer reads.
    if (writing_ && Clock::now() - writeStarted_ > std::chrono::seconds(kWriteSeconds))
        return Close();
    // No read is pending on a stream, so a client's leaving shows only when a write fails. A line
    // starting with a colon is a comment that the browser's event parser skips.
    if (!writing_ && backlog_.empty())
        StreamText(": ping\n\n"); // finds a browser that went away
    if (phase_ == Phase::Streaming)
        Arm(std::chrono::milliseconds(core_.access.pingMilliseconds));
}

namespace {

// A stream as the publisher sees it: text goes to the I/O thread, which owns the connection. Texts wait in
// the sink's own queue, in the order they were sent: the I/O context would run a post made on its own thread
// (the first state, sent as the stream opens) after one made meanwhile on another (a newer state).
class Sink : public EventSink, public std::enable_shared_from_this<Sink> {
public:
    Sink(std::weak_ptr<HttpServer::Core> core, std::weak_ptr<Connection> connection)
        : core_(std::move(core)), connection_(std::move(connection)) {}
    // True means the text was queued, not that the client got it.
    bool Send(std::string text) override {
        if (closed_.load(std::memory_order_acquire))
            return false;
        return Queue([&] { queue_.push_back(std::move(text)); });
    }
    void Close() override {
        // Only the first call queues the close. Texts sent before it still go out, and later ones
        // are refused by Send.
        if (!closed_.exchange(true))
            Queue([&] { closeQueued_ = true; });
    }
    bool Closed() const override { return closed_.load(std::memory_order_acquire); }
    void MarkClosed() { closed_.store(true, std::memory_order_release); }

private:
    // Adds to what waits (under the lock) and posts one drain unless one is on its way; false when the
    // server has gone.
    template <typename Add> bool Queue(Add add) {
        auto core = core_.lock();
        if (!core)
            return false;
        bool post;
        {
            std::lock_guard<std::mutex> hold(lock_);
            add();
            // Three sends before the drain runs make one post: the first finds false and posts,
            // the other two only add to the queue.
            post = !std::exchange(drainPosted_, true);
        }
        if (post)
            asio::post(core->io, [self = shared_from_this()] { self->Drain(); });
        return true;
    }

    // On the I/O thread: everything sent so far, in order, then the close when one was asked for.
    void Drain() {
        std::deque<std::string> texts;
        bool close;
        {
            std::lock_guard<std::mutex> hold(lock_);
            texts.swap(queue_);
            close = std::exchange(closeQueued_, false);
            // Cleared under the same lock as the swap, so a text added from here on posts a new
            // drain instead of being left behind.
            drainPosted_ = false;
        }
        auto connection = connection_.lock();
        if (!connection)
            return;
        // Done without the lock, so senders do not wait. If one text closes the connection, the
        // strong reference keeps it alive and StreamText ignores the rest.
        for (auto& text : texts)
            connection->StreamText(std::move(text));
        if (close)
            connection->CloseStreamWhenSent();
    }

    std::weak_ptr<HttpServer::Core> core_;
    std::weak_ptr<Connection> connection_;
    std::atomic<bool> closed_{false};
    std::mutex lock_;
    std::deque<std::string> queue_;
    bool drainPosted_ = false, closeQueued_ = false;
};

} // namespace

std::shared_ptr<EventSink> Connection::MakeSink() {
    auto sink = std::make_shared<Sink>(core_.weak_from_this(), weak_from_this());
    // The sink says closed as soon as the connection is.
    auto previous = std::move(onClose_);
    // Marks the sink before calling the route's own callback, which therefore already finds it
    // closed. The sink is held weakly, so the connection does not extend its life.
    onClose_ = [weak = std::weak_ptr<Sink>(sink), previous = std::move(previous)] {
        if (auto s = weak.lock())
            s->MarkClosed();
        if (previous)
            previous();
    };
    return sink;
}

} // namespace platform::display
