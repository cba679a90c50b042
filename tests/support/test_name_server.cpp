/*
 * Answers reverse-lookup questions over UDP from a background thread, so that a test decides which
 * names exist and when replies go out. The thread polls the socket and a pipe; a question that
 * arrives is queued while the server is held, and otherwise goes to Answer, which looks the name
 * up and sends the reply. Ending the hold runs Answer on the caller's thread instead, so the
 * table, the held flag and the queue share one mutex. Answer takes that mutex itself, so a caller
 * must not hold it.
 */
#include "tests/support/test_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

struct TestNameServer::Impl {
    struct Question {
        sockaddr_in from;
        std::vector<unsigned char> message;
    };

    int socket = -1;
    // A pipe: the thread polls stop[0], and the destructor writes to stop[1] to end a poll that
    // has no timeout.
    int stop[2] = {-1, -1};
    std::uint16_t port = 0;
    std::thread thread;
    // Atomic, because tests read it without the lock while the thread counts.
    std::atomic<int> questions{0};
    std::mutex lock;
    std::map<std::string, std::string> names; // guarded by lock
    // This flag and the queue below are guarded by lock as well.
    bool held = false;
    std::vector<Question> waiting;

    void Serve() {
        pollfd fds[2] = {{socket, POLLIN, 0}, {stop[0], POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0)
                continue;
            // Looked at before the socket, so stopping wins over datagrams that still wait there.
            if (fds[1].revents)
                return;
            Question q{};
            q.message.resize(1500);
            socklen_t size = sizeof q.from;
            ssize_t n = ::recvfrom(socket, q.message.data(), q.message.size(), 0,
                                   reinterpret_cast<sockaddr*>(&q.from), &size);
            // A failed read gives -1, and a DNS header takes 12 bytes; neither case is counted or
            // answered.
            if (n < 12)
                continue;
            q.message.resize(static_cast<std::size_t>(n));
            ++questions;
            {
                // Check and push share one lock, so Hold(false) cannot empty the queue between
                // them and leave this question behind.
                std::lock_guard<std::mutex> hold(lock);
                if (held) {
                    waiting.push_back(std::move(q));
                    continue;
                }
            }
            Answer(q);
        }
    }

    // The question's name in lower case, and where the question ends; false when it is cut.
    static bool ReadQuestion(const std::vector<unsigned char>& m, std::string* name, std::size_t* end) {
        std::size_t at = 12;
        while (at < m.size() && m[at]) {
            std::size_t length = m[at];
            // A label has at most 63 bytes, so a compression pointer (0xC0 and up) is refused too.
            if (length > 63 || at + 1 + length > m.size())
                return false;
            if (!name->empty())
                *name += '.';
            for (std::size_t i = 0; i < length; ++i)
                *name += static_cast<char>(std::tolower(m[at + 1 + i]));
            at += 1 + length;
        }
        // Here at is on the root label's zero byte: for "a.b" the labels fill 12 to 15, at is 16
        // and the end is 21.
        if (at + 5 > m.size())
            return false;
        *end = at + 5; // the root label, type and class
        return true;
    }

    void Answer(const Question& q) {
        std::string name;
        std::size_t end = 0;
        if (!ReadQuestion(q.message, &name, &end))
            return;
        std::string host;
        {
            std::lock_guard<std::mutex> hold(lock);
            auto it = names.find(name);
            if (it != names.end())
                host = it->second;
        }
        // Keeps the id, by which the resolver matches the reply, and the question; records after
        // it are dropped, and the counts below are set to fit.
        std::vector<unsigned char> reply(q.message.begin(), q.message.begin() + static_cast<long>(end));
        reply[2] = 0x81;                       // a response, recursion desired
        reply[3] = host.empty() ? 0x83 : 0x80; // recursion available; a name error when unnamed
        reply[4] = 0, reply[5] = 1;
        reply[6] = 0, reply[7] = host.empty() ? 0 : 1;
        for (int i = 8; i < 12; ++i)
            reply[i] = 0;
        if (!host.empty()) {
            std::vector<unsigned char> data;
            // "a.example" becomes 1, a, 7, example: dot is 1, then 9 (the size), and from reaches
            // 10, which ends the loop.
            for (std::size_t from = 0; from <= host.size();) {
                std::size_t dot = std::min(host.find('.', from), host.size());
                data.push_back(static_cast<unsigned char>(dot - from));
                data.insert(data.end(), host.begin() + static_cast<long>(from),
                            host.begin() + static_cast<long>(dot));
                from = dot + 1;
            }
            data.push_back(0);
            // The owner name is a pointer to offset 12, the question's own name; then come type
            // PTR, class IN, 60 seconds to live and the data's length.
            const unsigned char record[] = {0xC0,
                                            12,
                                            0,
                                            12,
                                            0,
                                            1,
                                            0,
                                            0,
                                            0,
                                            60,
                                            static_cast<unsigned char>(data.size() >> 8),
                                            static_cast<unsigned char>(data.size())};
            reply.insert(reply.end(), record, record + sizeof record);
            reply.insert(reply.end(), data.begin(), data.end());
        }
        ::sendto(socket, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&q.from),
                 sizeof q.from);
    }
};

TestNameServer::TestNameServer() : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    // Port 0 lets the system pick a free port, which getsockname reads back. If a step fails, port
    // stays 0 and no thread starts; Ok reports that.
    if (s.socket < 0 || ::bind(s.socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(s.socket, reinterpret_cast<sockaddr*>(&at), &size) != 0 || ::pipe(s.stop) != 0)
        return;
    s.port = ntohs(at.sin_port);
    s.thread = std::thread([&s] { s.Serve(); });
}

TestNameServer::~TestNameServer() {
    Impl& s = *impl_;
    if (s.thread.joinable()) {
        char one = 1;
        (void)!::write(s.stop[1], &one, 1);
        s.thread.join();
    }
    // Closed after the join, since the thread uses them until it returns; -1 marks those that were
    // not opened.
    for (int fd : {s.socket, s.stop[0], s.stop[1]})
        if (fd >= 0)
            ::close(fd);
}

bool TestNameServer::Ok() const {
    return impl_->port != 0;
}

std::string TestNameServer::Servers() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string TestNameServer::PtrName(const unsigned char* address, bool ipv6) {
    std::string name;
    char part[8];
    if (!ipv6) {
        for (int i = 3; i >= 0; --i) {
            std::snprintf(part, sizeof part, "%u.", address[i]);
            name += part;
        }
        return name + "in-addr.arpa";
    }
    for (int i = 15; i >= 0; --i) {
        std::snprintf(part, sizeof part, "%x.%x.", address[i] & 15, address[i] >> 4);
        name += part;
    }
    return name + "ip6.arpa";
}

// Replaces an earlier host for the same address. Questions already held see the change, since the
// table is read when they are answered.
void TestNameServer::AddName(const unsigned char* address, bool ipv6, const std::string& host) {
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->names[PtrName(address, ipv6)] = host;
}

void TestNameServer::Hold(bool held) {
    // The queue is moved out under the lock and answered after it is released, because Answer
    // locks the same mutex.
    std::vector<Impl::Question> waiting;
    {
        std::lock_guard<std::mutex> hold(impl_->lock);
        impl_->held = held;
        if (!held)
            waiting.swap(impl_->waiting);
    }
    for (const Impl::Question& q : waiting)
        impl_->Answer(q);
}

int TestNameServer::Questions() const {
    return impl_->questions.load();
}

} // namespace test_support
