// Reverse lookups that do not block their asker: several run side by side and are answered as they end,
// and those still running when the object goes are cancelled, so that no lookup is left half done inside
// the resolver library when its owner ends.
//
// A lookup goes to the test backend installed with SetReverseResolver when there is one (it blocks, one
// at a time, inside Wait), else to the system resolver: c-ares, reading /etc/resolv.conf and /etc/hosts as
// the system is set up.
//
// Threads: one thread at a time owns the object (hand it over by starting or joining a thread) and makes
// every call but Wake, which any thread may make while the object lives. Callbacks run on the owner's
// thread, inside Wait.
#pragma once

#include "platform/kernel/win_types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class ReverseLookups {
public:
    // found: the address's host name is `name`; else it has none, or the lookup failed.
    using Done = std::function<void(bool found, const std::string& name)>;

    ReverseLookups();
    // Cancels the lookups still running; their callbacks are not called. A test backend's lookup is never
    // inside the object here, since it runs within Wait.
    ~ReverseLookups();
    ReverseLookups(const ReverseLookups&) = delete;
    ReverseLookups& operator=(const ReverseLookups&) = delete;

    // Starts a lookup of `address`: 4 bytes (IPv6: 16) in network order. Never calls `done` itself.
    void Ask(const BYTE* address, bool ipv6, Done done);
    // The same, always through the system resolver, whatever test backend is installed.
    void AskSystem(const BYTE* address, bool ipv6, Done done);
    // Lookups asked whose callbacks have not run yet.
    std::size_t Pending() const;
    // Waits up to `milliseconds` (negative: without a limit) until a lookup ends or Wake is called, then
    // runs the callbacks of the lookups that have ended. A test backend's lookup is made here, whole.
    void Wait(int milliseconds);
    // Any thread: ends the owner's Wait now, or its next one.
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Tests: the name servers the system resolver asks from the next lookup object on, in place of those of
// /etc/resolv.conf ("127.0.0.1:5353,[::1]:5353"); empty restores the system's. Returns the previous list.
std::string SetNameServersForTesting(const std::string& servers);

} // namespace platform
