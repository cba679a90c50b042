/*
 * Runs one TCP stream between two network namespaces of the same machine and measures it. The
 * caller's thread listens and receives, while a second thread enters the peer namespace, connects
 * and sends. Both ends compute the expected bytes from the stream offset alone, so the receiver
 * can verify data without sharing a buffer with the sender. The sender's error text is read only
 * after its thread is joined.
 */
#include "tests/support/bulk_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace test_support {
namespace {

// Each step can be undone (an addition, xors with a right shift, multiplications by odd numbers),
// so different word numbers always give different words.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

// A byte depends only on its offset, so any split into calls gives the same stream. For offset 13
// and size 10, the first pass copies 3 bytes from position 5 of word 1, the second 7 bytes from
// the start of word 2.
void FillStream(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        std::uint64_t word = Mix(offset / 8);
        std::uint8_t bytes[8];
        std::memcpy(bytes, &word, 8);
        std::size_t at = offset % 8, n = std::min<std::size_t>(8 - at, size);
        std::memcpy(out, bytes + at, n);
        out += n;
        offset += n;
        size -= n;
    }
}

BulkResult RunBulkTransfer(VethPair& pair, std::uint16_t port, std::uint64_t bytes,
                           const std::function<bool(std::uint64_t)>& mayRead, int receiveBuffer, bool checked,
                           bool ipv6) {
    BulkResult result;
    const int family = ipv6 ? AF_INET6 : AF_INET;
    int listener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set before listen, because an accepted socket inherits the size and TCP settles its window
    // scaling during the handshake.
    if (receiveBuffer > 0)
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_storage local{};
    socklen_t localLength;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        inet_pton(AF_INET6, VethPair::kLocalAddress6, &in6->sin6_addr);
        localLength = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&local);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        inet_pton(AF_INET, VethPair::kLocalAddress, &in->sin_addr);
        localLength = sizeof *in;
    }
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&local), localLength) != 0 ||
        listen(listener, 1) != 0) {
        result.error = "cannot listen";
        if (listener >= 0)
            close(listener);
        return result;
    }

    std::string sendError;
    // The listener is already listening here, so the connect cannot come too early. A thread of
    // its own is needed because setns moves only the calling thread; the receiver stays in the
    // local namespace.
    std::thread sender([&] {
        int ns = open(("/run/netns/" + pair.peerName()).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
            sendError = "cannot enter the peer namespace";
            if (ns >= 0)
                close(ns);
            return;
        }
        close(ns);
        // Created after setns, as a socket belongs to the namespace its thread is in at that
        // moment.
        int s = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&local), localLength) != 0) {
            sendError = "cannot connect";
            if (s >= 0)
                close(s);
            return;
        }
        std::vector<std::uint8_t> chunk(1 << 20);
        FillStream(0, chunk.data(), chunk.size());
        for (std::uint64_t sent = 0; sent < bytes;) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - sent));
            if (checked)
                FillStream(sent, chunk.data(), n);
            // send may accept only part of the chunk. MSG_NOSIGNAL turns a closed connection into
            // an error here instead of a SIGPIPE that would end the process.
            for (std::size_t done = 0; done < n;) {
                ssize_t w = send(s, chunk.data() + done, n - done, MSG_NOSIGNAL);
                if (w <= 0) {
                    sendError = "send failed";
                    close(s);
                    return;
                }
                done += static_cast<std::size_t>(w);
            }
            sent += n;
        }
        // Closing is what tells the receiver that the stream is over: its recv then returns 0.
        close(s);
    });

    auto start = std::chrono::steady_clock::now();
    int conn = accept(listener, nullptr, nullptr);
    close(listener);
    if (conn < 0) {
        sender.join();
        result.error = "no connection: " + sendError;
        return result;
    }
    std::vector<std::uint8_t> buffer(256 << 10), expected(buffer.size());
    for (;;) {
        // Asks again every 200 microseconds. While nothing is read the receive buffer fills, and
        // TCP holds the sender back.
        while (mayRead && !mayRead(result.bytes))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ssize_t got = recv(conn, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        // result.bytes is still the offset of this piece's first byte, so the comparison must come
        // before the count is raised.
        if (checked)
            FillStream(result.bytes, expected.data(), static_cast<std::size_t>(got));
        if (checked && std::memcmp(buffer.data(), expected.data(), static_cast<std::size_t>(got)) != 0) {
            result.error = "the receiver got other bytes than were sent";
            break;
        }
        result.bytes += static_cast<std::uint64_t>(got);
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Closed before the join: after a mismatch the sender may be blocked in send with nobody
    // reading, and the close makes that send fail so the thread can end.
    close(conn);
    sender.join();
    // The receiver's own error is kept first, since a failed send may only be its consequence; a
    // short count is reported when neither side noticed anything.
    if (result.error.empty() && !sendError.empty())
        result.error = sendError;
    if (result.error.empty() && result.bytes != bytes)
        result.error = "received " + std::to_string(result.bytes) + " of " + std::to_string(bytes) + " bytes";
    result.ok = result.error.empty();
    return result;
}

} // namespace test_support
