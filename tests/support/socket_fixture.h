// A namespace test (netns_fixture.h) with the program's socket layer started for it and cleaned up after it.
#pragma once

#include "platform/net/winsock.h"
#include "tests/support/netns_fixture.h"

class SocketNamespaceTest : public NamespaceTest {
protected:
    void SetUp() override {
        NamespaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        WSADATA data;
        ASSERT_EQ(WSAStartup(0x0101, &data), 0);
        started_ = true;
    }
    void TearDown() override {
        if (started_)
            WSACleanup();
        started_ = false;
        NamespaceTest::TearDown();
    }

    // Whether WSAStartup succeeded: what a test's own tear-down may undo.
    bool started_ = false;
};
