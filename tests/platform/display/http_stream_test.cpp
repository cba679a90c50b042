// The transport's event streams on their own, without the desktop behind them.
#include "platform/display/http_server.h"
#include "tests/support/http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

using namespace platform::display;

namespace {

// A stream's texts reach the client in the order they were sent, whichever thread sent them: the first one
// is sent on the I/O thread as the stream opens, the next on another thread before the opening has returned
// (as a state published meanwhile is).
TEST(HttpStream, TextsArriveInTheOrderTheyWereSentFromAnyThread) {
    const std::string token(64, 'a');
    std::vector<HttpRoute> routes{{"GET", "/events", RunOn::Io, [](const HttpRequest&, HttpResponse& res) {
                                       res.stream = [](std::shared_ptr<EventSink> sink) {
                                           sink->Send("first\n");
                                           std::thread([&] { sink->Send("second\n"); }).join();
                                           sink->Send("third\n");
                                           std::thread([&] { sink->Close(); }).join();
                                       };
                                   }}};
    std::string error;
    auto server = HttpServer::Start(HttpAccess{"127.0.0.1", 0, token, 10000}, routes, &error);
    ASSERT_TRUE(server) << error;
    std::string host = "127.0.0.1:" + std::to_string(server->Port());
    test_http::Client client("127.0.0.1", server->Port());
    std::string text;
    auto r = client.Get(
        "/events",
        {{"Host", host}, {"Cookie", "ravelink_display_" + std::to_string(server->Port()) + "=" + token}},
        [&](const char* data, std::size_t n) {
            text.append(data, n);
            return true;
        });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(text, "first\nsecond\nthird\n"); // all of it, then the close
    server->Stop();
}

} // namespace
