// A display server on loopback for tests that talk HTTP to it: pictures served from img/ of a temporary
// folder (img/a.gif in it), the browser pinged every 50 ms, and the headers of a client that holds the token.
#pragma once

#include "platform/display/display_server.h"
#include "platform/shell/taskbar.h"
#include "platform/user/html_view.h"
#include "platform/user/screen.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace test_support {

class DisplayServerTest : public ::testing::Test {
protected:
    explicit DisplayServerTest(const char* folder) : dir_(folder) {}
    void SetUp() override {
        platform::shell::ResetShellForTesting();
        test_support::WriteFile(dir_.File("img/a.gif"), "GIF89a");
        platform::display::DisplayOptions options;
        options.picturesDirectory = dir_.File("img");
        options.pingMilliseconds = 50;
        std::string error;
        server_ = platform::display::DisplayServer::Start(options, &error);
        ASSERT_TRUE(server_) << error;
        platform::display::DisplayServer::Install(server_);
        port_ = server_->Port();
        std::string address = server_->Address();
        token_ = address.substr(address.find("token=") + 6);
        host_ = "127.0.0.1:" + std::to_string(port_);
    }
    void TearDown() override {
        if (server_)
            server_->Stop();
        platform::SetScreen(nullptr);
        platform::SetHtmlViewFactory(nullptr);
        platform::shell::ResetShellForTesting();
    }
    std::string Cookie() const { return "ravelink_display_" + std::to_string(port_) + "=" + token_; }
    test_http::Headers Auth() const { return {{"Host", host_}, {"Cookie", Cookie()}}; }
    test_http::Headers PostHeaders() const {
        auto h = Auth();
        h.emplace("Origin", "http://" + host_);
        return h;
    }

    test_support::TempDir dir_;
    std::string token_, host_;
    int port_ = 0;
    std::shared_ptr<platform::display::DisplayServer> server_;
};

} // namespace test_support
