// A name server on loopback for reverse lookups (platform::SetNameServersForTesting points the system
// resolver at it): it answers PTR questions from its table and others with a name error, or, while held,
// keeps every question unanswered until the test lets them go. It counts the questions it received.
// Free of the system's socket headers, so tests that use the Winsock names of the platform layer can use it.
#pragma once

#include "platform/net/reverse_lookups.h"

#include <cstdint>
#include <memory>
#include <string>

namespace test_support {

class TestNameServer {
public:
    TestNameServer();
    ~TestNameServer();
    TestNameServer(const TestNameServer&) = delete;
    TestNameServer& operator=(const TestNameServer&) = delete;

    bool Ok() const;
    // As SetNameServersForTesting takes it.
    std::string Servers() const;
    // The name a PTR question for the address (4 or 16 bytes) asks about.
    static std::string PtrName(const unsigned char* address, bool ipv6);
    void AddName(const unsigned char* address, bool ipv6, const std::string& host);
    // Held: questions wait unanswered. Let go: those waiting are answered now.
    void Hold(bool held);
    int Questions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Points the system resolver at a name server for the life of this object.
class NameServersForTest {
public:
    explicit NameServersForTest(const std::string& servers)
        : previous_(platform::SetNameServersForTesting(servers)) {}
    ~NameServersForTest() { platform::SetNameServersForTesting(previous_); }
    NameServersForTest(const NameServersForTest&) = delete;
    NameServersForTest& operator=(const NameServersForTest&) = delete;

private:
    std::string previous_;
};

} // namespace test_support
