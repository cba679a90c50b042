// A bulk TCP transfer from the peer namespace to the local one, as a download arrives, for tests and
// benchmarks that watch it. Plain types only, so that tests that include the Winsock header can use it.
#pragma once

#include "tests/support/netns.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace test_support {

// The size of the download the tests watch. Sanitizer builds, several times slower, run a smaller one: the
// same paths, within the test command's time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kBulkTestBytes = 24ull << 20;
#else
constexpr std::uint64_t kBulkTestBytes = 200ull << 20;
#endif

// The transfer's bytes: a sequence that no shifted or repeated piece of itself matches.
void FillStream(std::uint64_t offset, std::uint8_t* out, std::size_t size);

struct BulkResult {
    bool ok = false;
    std::string error;
    std::uint64_t bytes = 0; // received and checked by the receiving end
    double seconds = 0;      // from connect to the last byte received
};

// Sends bytes from the peer address to local address:port and receives them with a socket of the calling
// thread's namespace (the local one). Before each read the receiver asks mayRead(bytes received so far) and
// waits while it says no, which keeps a watcher that must see every packet in step; receiveBuffer > 0
// bounds what the sender may have in flight. Unchecked, the sender repeats the stream's first MiB and the
// receiver does not compare: the transfer then runs at the link's own speed (benchmarks). With ipv6 it
// runs between the pair's IPv6 addresses (see VethPair::AddIpv6).
BulkResult RunBulkTransfer(VethPair& pair, std::uint16_t port, std::uint64_t bytes,
                           const std::function<bool(std::uint64_t)>& mayRead = nullptr, int receiveBuffer = 0,
                           bool checked = true, bool ipv6 = false);

} // namespace test_support
