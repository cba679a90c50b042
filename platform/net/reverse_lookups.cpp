// Speaks to c-ares and the system's headers only; the Winsock names of this layer stay out.
#include "platform/net/reverse_lookups.h"

#include "platform/net/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::mutex g_serversLock;
std::string g_servers; // guarded by g_serversLock

std::string TestServers() {
    std::lock_guard<std::mutex> hold(g_serversLock);
    return g_servers;
}

// c-ares wants its library state set up once per process; on Linux that allocates nothing, so it is
// never torn down.
bool LibraryReady() {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

// A bound on each wait when no wake-up descriptor could be made, so that Wake is still heard.
constexpr int kWakePollMs = 50;

} // namespace

std::string SetNameServersForTesting(const std::string& servers) {
    std::lock_guard<std::mutex> hold(g_serversLock);
    return std::exchange(g_servers, servers);
}

struct ReverseLookups::Impl {
    struct Address {
        std::array<BYTE, 16> bytes{};
        bool ipv6 = false;
    };
    struct Ended {
        Done done;
        bool found;
        std::string name;
    };
    // What c-ares carries for one lookup until its callback.
    struct Query {
        Impl* impl;
        Done done;
    };

    ares_channel channel = nullptr;
    bool channelTried = false;
    int wakeFd = -1;
    std::size_t inChannel = 0;                        // lookups c-ares holds
    std::deque<std::pair<Address, Done>> backendAsks; // for the test backend, made in Wait
    std::vector<Ended> ended;                         // answered, callbacks not run yet

    static void OnHost(void* arg, int status, int, hostent* host) {
        auto* query = static_cast<Query*>(arg);
        Impl* impl = query->impl;
        --impl->inChannel;
        // Cancelled with the channel: the asker is going and must not hear of it.
        if (status != ARES_EDESTRUCTION && status != ARES_ECANCELLED) {
            bool found = status == ARES_SUCCESS && host && host->h_name && host->h_name[0];
            impl->ended.push_back({std::move(query->done), found, found ? host->h_name : ""});
        }
        delete query;
    }

    bool OpenChannel() {
        if (channelTried)
            return channel != nullptr;
        channelTried = true;
        if (!LibraryReady())
            return false;
        ares_options options{};
        if (ares_init_options(&channel, &options, 0) != ARES_SUCCESS) {
            channel = nullptr;
            return false;
        }
        std::string servers = TestServers();
        if (!servers.empty() && ares_set_servers_ports_csv(channel, servers.c_str()) != ARES_SUCCESS) {
            ares_destroy(channel);
            channel = nullptr;
        }
        return channel != nullptr;
    }

    void AskSystem(const Address& address, Done done) {
        if (!OpenChannel()) {
            ended.push_back({std::move(done), false, {}});
            return;
        }
        ++inChannel;
        auto* query = new Query{this, std::move(done)};
        // May answer at once (from the hosts file); OnHost only queues the callback.
        ares_gethostbyaddr(channel, address.bytes.data(), address.ipv6 ? 16 : 4,
                           address.ipv6 ? AF_INET6 : AF_INET, &Impl::OnHost, query);
    }

    // The callbacks of the lookups that have ended; whether there were any.
    bool RunEnded() {
        if (ended.empty())
            return false;
        std::vector<Ended> now;
        now.swap(ended); // a callback may ask again
        for (Ended& e : now)
            e.done(e.found, e.name);
        return true;
    }

    // One lookup of the test backend, blocking; the system resolver when the backend has gone since.
    void RunBackendAsk() {
        auto [address, done] = std::move(backendAsks.front());
        backendAsks.pop_front();
        ReverseResolver* backend = CurrentReverseResolver();
        if (!backend) {
            AskSystem(address, std::move(done));
            return;
        }
        std::string name;
        bool found = false;
        if (address.ipv6) {
            found = backend->LookupName6(address.bytes.data(), name);
        } else {
            DWORD v4;
            std::memcpy(&v4, address.bytes.data(), 4);
            found = backend->LookupName(v4, name);
        }
        done(found, found ? name : std::string());
    }

    void DrainWake() const {
        std::uint64_t count;
        while (::read(wakeFd, &count, sizeof count) > 0) {
        }
    }

    void Wait(int milliseconds) {
        if (RunEnded())
            return;
        if (!backendAsks.empty()) {
            RunBackendAsk();
            RunEnded();
            return;
        }
        std::array<pollfd, 1 + ARES_GETSOCK_MAXNUM> fds{};
        nfds_t count = 0;
        if (wakeFd >= 0)
            fds[count++] = {wakeFd, POLLIN, 0};
        int timeout = milliseconds < 0 ? -1 : milliseconds;
        if (channel && inChannel) {
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = static_cast<short>((ARES_GETSOCK_READABLE(bits, i) ? POLLIN : 0) |
                                                  (ARES_GETSOCK_WRITABLE(bits, i) ? POLLOUT : 0));
                if (events)
                    fds[count++] = {sockets[i], events, 0};
            }
            timeval until{};
            if (timeval* next = ares_timeout(channel, nullptr, &until)) {
                long long ms = static_cast<long long>(next->tv_sec) * 1000 + (next->tv_usec + 999) / 1000;
                if (timeout < 0 || ms < timeout)
                    timeout = static_cast<int>(ms);
            }
        }
        if (wakeFd < 0 && (timeout < 0 || timeout > kWakePollMs))
            timeout = kWakePollMs;
        int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0)
            ready = 0; // a signal: the caller waits again
        nfds_t first = 0;
        if (wakeFd >= 0) {
            if (fds[0].revents)
                DrainWake();
            first = 1;
        }
        if (channel && inChannel) {
            bool any = false;
            for (nfds_t i = first; i < count; ++i) {
                if (!fds[i].revents)
                    continue;
                any = true;
                bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
                bool out = fds[i].revents & POLLOUT;
                ares_process_fd(channel, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
            }
            if (!any) // time-outs and retries
                ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
        }
        RunEnded();
    }
};

ReverseLookups::ReverseLookups() : m_impl(std::make_unique<Impl>()) {
    m_impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ReverseLookups::~ReverseLookups() {
    if (m_impl->channel)
        ares_destroy(m_impl->channel); // every query still held ends in OnHost, unheard
    if (m_impl->wakeFd >= 0)
        ::close(m_impl->wakeFd);
}

void ReverseLookups::Ask(const BYTE* address, bool ipv6, Done done) {
    Impl::Address a;
    std::memcpy(a.bytes.data(), address, ipv6 ? 16 : 4);
    a.ipv6 = ipv6;
    if (CurrentReverseResolver())
        m_impl->backendAsks.emplace_back(a, std::move(done));
    else
        m_impl->AskSystem(a, std::move(done));
}

void ReverseLookups::AskSystem(const BYTE* address, bool ipv6, Done done) {
    Impl::Address a;
    std::memcpy(a.bytes.data(), address, ipv6 ? 16 : 4);
    a.ipv6 = ipv6;
    m_impl->AskSystem(a, std::move(done));
}

std::size_t ReverseLookups::Pending() const {
    return m_impl->inChannel + m_impl->backendAsks.size() + m_impl->ended.size();
}

void ReverseLookups::Wait(int milliseconds) {
    m_impl->Wait(milliseconds);
}

void ReverseLookups::Wake() {
    if (m_impl->wakeFd < 0)
        return;
    std::uint64_t one = 1;
    while (::write(m_impl->wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

} // namespace platform
