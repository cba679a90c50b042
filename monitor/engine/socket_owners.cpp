// Kept apart from the sockets declarations of the platform layer: this file speaks to the kernel directly.
#include "monitor/engine/socket_owners.h"
#include "platform/kernel/thread_name.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// A socket's ends as the dump gives them, IPv4-mapped IPv6 addresses taken as IPv4.
struct SocketEnds {
    BYTE protocol;
    NetAddress local, remote;
    WORD localPort, remotePort; // network order
    std::uint64_t inode;
};

// The kernel gives either family as four words; an IPv4 address uses the first. An IPv6 address
// that begins with ten zero bytes and two of 0xFF carries an IPv4 one in its last word, and
// turning it back lets an IPv4 flow match a socket opened for IPv6.
NetAddress FromDiag(int family, const __be32* words) {
    const auto* bytes = reinterpret_cast<const BYTE*>(words);
    if (family == AF_INET)
        return NetAddress::V4(words[0]);
    static constexpr BYTE kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMapped, 12) == 0)
        return NetAddress::V4(words[3]);
    return NetAddress::V6(bytes);
}

bool IsUnspecified(const NetAddress& a) {
    for (BYTE b : a.bytes)
        if (b)
            return false;
    return true;
}

// Every socket of a family and protocol, in all states; false when the kernel would not say.
bool DumpSockets(int family, BYTE protocol, std::vector<SocketEnds>* out) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return false;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<__u8>(family);
    message.request.sdiag_protocol = protocol;
    message.request.idiag_states = ~0u;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        close(fd);
        return false;
    }
    // Static, so the 32 KB stay off the stack, and one per thread, since LookUp may also run on a
    // caller's thread; aligned because message headers are read in place.
    alignas(nlmsghdr) static thread_local char buffer[32768];
    bool ok = false;
    for (bool done = false; !done;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (got == 0)
            break;
        auto length = static_cast<unsigned>(got);
        // One read can hold several messages, and one dump several reads. Only NLMSG_DONE makes
        // the result true; an error or a failed read leaves the sockets gathered so far in out.
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                ok = done = true;
                break;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            SocketEnds e;
            e.protocol = protocol;
            e.local = FromDiag(m->idiag_family, m->id.idiag_src);
            e.remote = FromDiag(m->idiag_family, m->id.idiag_dst);
            e.localPort = m->id.idiag_sport;
            e.remotePort = m->id.idiag_dport;
            e.inode = m->idiag_inode;
            // Inode 0 belongs to no open file, as with a connection in TIME_WAIT, and LookUp uses
            // 0 for a socket not found.
            if (e.inode)
                out->push_back(e);
        }
    }
    close(fd);
    return ok;
}

// The machine's own addresses, for sockets bound to any address.
std::unordered_set<NetAddress, NetAddressHash> LocalAddresses() {
    std::unordered_set<NetAddress, NetAddressHash> set;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return set;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            DWORD v;
            std::memcpy(&v, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            set.insert(NetAddress::V4(v));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            set.insert(NetAddress::V6(
                reinterpret_cast<const BYTE*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr)));
        }
    }
    freeifaddrs(list);
    return set;
}

struct EndsKey {
    BYTE protocol;
    NetAddress local, remote;
    WORD localPort, remotePort;
    bool operator==(const EndsKey&) const = default;
};
struct EndsKeyHash {
    std::size_t operator()(const EndsKey& k) const {
        NetAddressHash h;
        return h(k.local) * 31 + h(k.remote) * 17 + (std::size_t{k.localPort} << 16 | k.remotePort) * 7 +
               k.protocol;
    }
};

} // namespace

SocketOwners::~SocketOwners() {
    Stop();
}

// m_thread is not guarded by m_lock, so Start and Stop must not run at the same time. Clearing
// m_stopping before the thread exists lets a worker be started again after Stop; flows left in the
// queue are then looked up.
void SocketOwners::Start(std::function<void()> answered) {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_answeredNote = std::move(answered);
        m_stopping = false;
    }
    m_thread = std::thread([this] { Run(); });
}

void SocketOwners::Stop() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Set under the lock, so the worker can't test the flag, miss the change and then sleep
        // through the notification.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool SocketOwners::Ask(const FlowEnds& flow) {
    if (flow.protocol != 6 && flow.protocol != 17)
        return false;
    bool wake;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_queue.size() >= kMostQueued) {
            ++m_dropped;
            return false;
        }
        m_queue.push_back(flow);
        // A worker at work, or already woken, takes it with the rest; a full batch is not kept waiting.
        wake = m_waiting || m_queue.size() == kBatch;
        // Cleared here, so the next calls of a burst don't notify again. With the worker asleep
        // and the queue empty, 300 calls in quick succession notify at the first flow and again at
        // the 256th, which ends the gathering early.
        m_waiting = false;
    }
    ++m_asked;
    if (wake)
        m_wake.notify_one();
    return true;
}

std::vector<SocketOwner> SocketOwners::TakeAnswers() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<SocketOwner> answers;
    answers.swap(m_answers);
    return answers;
}

bool SocketOwners::WaitForAnswers(DWORD milliseconds) {
    std::unique_lock<std::mutex> hold(m_lock);
    // Without a worker nothing would signal m_idle, so the state is told at once. Otherwise m_busy
    // counts too: Run empties the queue before the batch is answered.
    if (!m_thread.joinable())
        return m_queue.empty();
    return m_idle.wait_for(hold, std::chrono::milliseconds(milliseconds),
                           [&] { return m_queue.empty() && !m_busy; });
}

void SocketOwners::Run() {
    platform::NameCurrentThread("owners");
    m_workerId = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_waiting = true;
        m_wake.wait(hold, [&] { return m_stopping || !m_queue.empty(); });
        m_waiting = false;
        // A moment for the flows of a burst to gather: one dump and one scan of /proc answer them all.
        m_wake.wait_for(hold, kGather, [&] { return m_stopping || m_queue.size() >= kBatch; });
        // Reached from either wait. A stop leaves queued flows where they are, and a batch already
        // being looked up is finished first.
        if (m_stopping)
            return;
        std::vector<FlowEnds> batch(m_queue.begin(), m_queue.end());
        m_queue.clear();
        // Set under the same hold that empties the queue, or WaitForAnswers could see an empty
        // queue and no work while the batch is still open.
        m_busy = true;
        hold.unlock();
        // Runs without the lock, so Ask and TakeAnswers are not held up by netlink and /proc
        // reads.
        std::vector<SocketOwner> answers = LookUp(batch);
        hold.lock();
        for (SocketOwner& a : answers)
            m_answers.push_back(std::move(a));
        m_busy = false;
        m_idle.notify_all();
        // Copied under the lock and called after it is released: a note that calls TakeAnswers
        // would otherwise lock the same mutex twice.
        std::function<void()> note = m_answeredNote;
        hold.unlock();
        if (note)
            note();
        hold.lock();
    }
}

bool SocketOwners::Holds(std::uint64_t inode) {
    auto it = m_inodes.find(inode);
    if (it == m_inodes.end())
        return false;
    // Still that process's: a socket handed on (a process that ended left it to a child) is looked for
    // again.
    char path[64], link[64], expected[40];
    std::snprintf(path, sizeof path, "/proc/%u/fd/%d", it->second.pid, it->second.fd);
    std::snprintf(expected, sizeof expected, "socket:[%llu]", static_cast<unsigned long long>(inode));
    const ssize_t n = readlink(path, link, sizeof link - 1);
    // readlink writes no terminator, so the length is compared before the bytes. On a mismatch the
    // entry goes, and LookUp puts the inode among those to scan for.
    if (n > 0 && static_cast<std::size_t>(n) == std::strlen(expected) &&
        std::memcmp(link, expected, static_cast<std::size_t>(n)) == 0)
        return true;
    m_inodes.erase(it);
    return false;
}

bool SocketOwners::ScanProcesses(std::unordered_set<std::uint64_t> wanted) {
    ++m_scans;
    if (m_inodes.size() > kMostKnown)
        m_inodes.clear();
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    std::vector<std::uint32_t> pids;
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(d->d_name, &end, 10);
        // Names that aren't wholly digits, such as self, leave end on a character other than the
        // terminator and are passed over.
        if (pid && !*end && pid <= 0xFFFFFFFFu)
            pids.push_back(static_cast<std::uint32_t>(pid));
    }
    closedir(proc);
    // The newest processes first: a new flow's socket is most often a new process's (a download by curl
    // that ends with its connection), and the scan stops once every socket asked about is found.
    std::sort(pids.begin(), pids.end(), std::greater<>());
    char path[320], link[64];
    for (std::uint32_t pid : pids) {
        std::snprintf(path, sizeof path, "/proc/%u/fd", pid);
        DIR* fds = opendir(path); // another user's needs CAP_SYS_PTRACE: skipped without
        if (!fds)
            continue;
        std::string name;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.')
                continue;
            std::snprintf(path, sizeof path, "/proc/%u/fd/%s", pid, f->d_name);
            ssize_t n = readlink(path, link, sizeof link - 1);
            // The text before the number, "socket:[", is eight characters long, so a link no
            // longer than that names no socket; a failed readlink, -1, falls out here too.
            if (n <= 8)
                continue;
            link[n] = '\0';
            unsigned long long inode = 0;
            if (std::sscanf(link, "socket:[%llu]", &inode) != 1)
                continue;
            // Read at the first socket of a process and kept for its others, so processes without
            // sockets cost no read of comm.
            if (name.empty()) {
                std::snprintf(path, sizeof path, "/proc/%u/comm", pid);
                if (std::FILE* comm = std::fopen(path, "r")) {
                    char text[64] = "";
                    if (std::fgets(text, sizeof text, comm))
                        text[std::strcspn(text, "\n")] = '\0';
                    std::fclose(comm);
                    name = text;
                }
            }
            // Sockets met on the way are kept as well as the wanted ones, which can spare later
            // batches a scan. Where processes share a socket, the one met last before the scan
            // ends stays.
            m_inodes.insert_or_assign(inode, Process{pid, std::atoi(f->d_name), name});
            wanted.erase(inode);
        }
        closedir(fds);
        if (wanted.empty())
            break;
    }
    return true;
}

// Works in four steps: dump the sockets, match flow ends to inodes, scan for inodes whose process
// isn't known, then build the answers. There is one answer per flow, in the order given, with pid
// 0 where no owner was found. m_inodes has no lock, so calls must not overlap.
std::vector<SocketOwner> SocketOwners::LookUp(const std::vector<FlowEnds>& flows) {
    if (m_thread.joinable() && std::this_thread::get_id() != m_workerId)
        ++m_offWorker;
    std::vector<SocketOwner> answers;
    answers.reserve(flows.size());
    if (flows.empty())
        return answers;
    // One dump per family and protocol asked for: IPv4 flows may belong to IPv6 sockets (mapped).
    bool tcp = false, udp = false;
    for (const FlowEnds& f : flows) {
        tcp = tcp || f.protocol == 6;
        udp = udp || f.protocol == 17;
    }
    std::vector<SocketEnds> sockets;
    for (BYTE protocol : {BYTE{6}, BYTE{17}}) {
        if ((protocol == 6 && !tcp) || (protocol == 17 && !udp))
            continue;
        DumpSockets(AF_INET, protocol, &sockets);
        DumpSockets(AF_INET6, protocol, &sockets);
        m_dumps += 2;
    }
    // emplace keeps the first of several sockets with equal ends, as when they share a port.
    std::unordered_map<EndsKey, std::uint64_t, EndsKeyHash> exact, bound;
    for (const SocketEnds& s : sockets) {
        if (!IsUnspecified(s.remote) || s.remotePort)
            exact.emplace(EndsKey{s.protocol, s.local, s.remote, s.localPort, s.remotePort}, s.inode);
        else // listening or unconnected: any remote end
            bound.emplace(EndsKey{s.protocol, s.local, {}, s.localPort, 0}, s.inode);
    }
    std::unordered_set<NetAddress, NetAddressHash> mine;
    bool mineRead = false;

    // A local end's socket: connected to the other end, else bound to the address or to any address of
    // this machine.
    auto find = [&](BYTE protocol, const NetAddress& local, WORD localPort, const NetAddress& remote,
                    WORD remotePort) -> std::uint64_t {
        if (auto it = exact.find({protocol, local, remote, localPort, remotePort}); it != exact.end())
            return it->second;
        if (auto it = bound.find({protocol, local, {}, localPort, 0}); it != bound.end())
            return it->second;
        NetAddress any; // 0.0.0.0, then ::
        for (BYTE family : {NetAddress::kIpv4, NetAddress::kIpv6}) {
            any.family = family;
            auto it = bound.find({protocol, any, {}, localPort, 0});
            if (it == bound.end())
                continue;
            if (!mineRead) {
                // Read at most once per batch, and not at all when no any-address socket has the
                // port.
                mine = LocalAddresses();
                mineRead = true;
            }
            // An any-address socket answers for this machine's addresses alone. find is also tried
            // with the far end as the local one: without this test a flow to port 443 of another
            // host could be given to a local server listening on 443.
            if (mine.count(local))
                return it->second;
        }
        return 0;
    };

    std::vector<std::uint64_t> inodes(flows.size(), 0);
    std::unordered_set<std::uint64_t> unknown;
    for (std::size_t i = 0; i < flows.size(); ++i) {
        const FlowEnds& f = flows[i];
        std::uint64_t inode =
            find(f.protocol, f.sourceAddress, f.sourcePort, f.destinationAddress, f.destinationPort);
        // The flow may run towards this machine as well as away from it. When both ends are local,
        // the source's socket wins if it is found.
        if (!inode)
            inode = find(f.protocol, f.destinationAddress, f.destinationPort, f.sourceAddress, f.sourcePort);
        inodes[i] = inode;
        // Flows of one socket share an inode; the count test keeps Holds from being asked again
        // about one already due for the scan.
        if (inode && !unknown.count(inode) && !Holds(inode))
            unknown.insert(inode);
    }
    if (!unknown.empty())
        ScanProcesses(std::move(unknown));
    for (std::size_t i = 0; i < flows.size(); ++i) {
        SocketOwner owner{flows[i], 0, {}};
        if (auto it = inodes[i] ? m_inodes.find(inodes[i]) : m_inodes.end(); it != m_inodes.end()) {
            owner.pid = it->second.pid;
            owner.name = it->second.name;
            ++m_found;
        }
        ++m_answered;
        answers.push_back(std::move(owner));
    }
    return answers;
}
