// The HTTP server's shared core, private to this folder: the routes, the I/O context with its acceptor and
// connections, and the window-call thread's queue. http_server.cpp runs it; http_connection.cpp serves one
// client of it.
//
// Threads: the I/O thread ("display") owns the acceptor and every connection; callLock guards the
// window-call queue, which the I/O thread fills and the "display-call" thread empties.
#pragma once

#include "platform/display/access.h"
#include "platform/display/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace platform::display {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

class Connection;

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

// The head of an answer: status line, the headers every answer carries, the response's own, and the framing.
std::string HeadText(int status, const HttpResponse& res, bool keepAlive, bool eventStream);

} // namespace platform::display
