// One client's connection to the HTTP server: reads requests under the limits of http_server.h, asks the
// access rules, runs the route here or on the window-call thread, writes the answer, and carries an event
// stream once a route opens one.
//
// Threads: the I/O thread ("display") alone calls a Connection, including Respond, which a window call posts
// back to it; an event stream's sink may be called from any thread and posts its text to the I/O thread.
#pragma once

#include "platform/display/http_server_core.h"
#include "platform/display/request_reader.h"

#include <array>
#include <deque>
#include <string>
#include <string_view>

namespace platform::display {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum class Phase { Idle, Head, Body, Handling, Writing, Streaming, Draining, Closed };

    Connection(HttpServer::Core& core, tcp::socket socket)
        : core_(core), socket_(std::move(socket)), timer_(core.io) {}

    void Begin(std::list<std::shared_ptr<Connection>>::iterator self);
    Phase phase() const { return phase_; }
    Clock::time_point idleSince() const { return idleSince_; }
    // What closing it costs, for making room at the cap: 2 its answer has gone out (draining), 1 it has no
    // whole head (idle, or part of one), 0 a request under way or an event stream: it stays.
    int Expendable() const;

    void Close();

    // Event stream text from any thread, moved here by the sink.
    void StreamText(std::string text);
    void CloseStreamWhenSent();

    // An answer computed on the window-call thread comes back here.
    void Respond(HttpResponse res);

private:
    void BecomeIdle();

    void Arm(Clock::duration after);
    void Disarm();

    void TimedOut();

    // One read at a time: a deadline may answer while a read is still waiting for bytes.
    void Read();

    void Arrived(error_code ec, std::size_t n);

    // Bytes of the request being read. The reader counts each against its limit before keeping it; what it
    // does not use belongs to the next request and waits, at most one read's worth, until this one is
    // answered.
    void Take(std::string_view bytes);

    // The access rules need the head only: they run before the body is read, so a client without the token
    // never has one kept.
    void HeadRead(std::string_view rest);

    void Dispatch();

    static void Run(const HttpServer::Core::Route& route, const HttpRequest& req, HttpResponse& res);

    void Write(HttpResponse res, bool keepAlive);

    // An answer before the request was read whole (a limit, a deadline): the connection ends after it.
    void Fail(int status, const char* why);

    // The answer goes out, then what the client still sends is read and dropped for a moment, so that
    // closing does not reset the connection before the client has read the answer.
    void Finish(HttpResponse res);

    void OpenStream(HttpResponse res);

    std::shared_ptr<EventSink> MakeSink();

    void WriteNextEvent();

    void StreamTick();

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

} // namespace platform::display
