// The HTTP server: the acceptor and its cap on connections, the access rules, the route table, the
// window-call thread, and the orderly stop. What one connection does is in http_connection.cpp.
//
// Threads: the I/O thread ("display") accepts and serves every connection; routes that send to a window run
// one at a time on the "display-call" thread; Start, Route and Stop are called from the owner's thread.
#include "platform/display/http_connection.h"
#include "platform/display/http_server_core.h"
#include "platform/kernel/thread_name.h"

#include <boost/asio/write.hpp>

#include <cstdio>

namespace platform::display {

namespace {

// How long Stop waits for a window call under way before it leaves it behind.
constexpr auto kCallPatience = std::chrono::milliseconds(500);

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
