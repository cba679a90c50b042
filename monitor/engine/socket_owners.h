// The program behind a flow: the kernel's socket diagnostics (NETLINK_SOCK_DIAG, inet_diag for TCP and
// UDP, both families) give the socket of a flow with one end on this machine and its inode; the inode is
// found among the processes' open files (/proc/PID/fd) to give the process id and its name.
//
// Lookups run on a worker thread of their own ("owners"), never on the thread that asks: Ask only queues
// the flow. The worker takes what has queued up at once, dumps the sockets once for all of it, reads
// /proc only for sockets it does not know yet (the newest processes first, until it has found them), and
// tells its host when answers are waiting. A flow must be looked up while its socket and its process
// live: the capture hands its packets over within a few tens of milliseconds for that.
#pragma once

#include "monitor/address/net_address.h"
#include "platform/kernel/win_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// A flow as the traffic table keys it (ports in network byte order).
struct FlowEnds {
    NetAddress sourceAddress, destinationAddress;
    WORD sourcePort = 0, destinationPort = 0;
    BYTE protocol = 0;
    bool operator==(const FlowEnds&) const = default;
};

struct SocketOwner {
    FlowEnds flow;
    std::uint32_t pid = 0; // 0: no owner found (another host's flow, a socket already closed)
    std::string name;      // the process's name (its comm)
};

class SocketOwners {
public:
    static constexpr std::size_t kMostQueued = 65536;
    // How long the worker lets a batch gather once woken, and the batch that is not waited for.
    // Short: a flow must be looked up while its socket and its process live, and a buffer's flows are
    // asked for within a millisecond or two of each other.
    static constexpr std::chrono::milliseconds kGather{5};
    static constexpr std::size_t kBatch = 256;
    // Sockets whose process is known, kept between lookups; past this many the memory starts again.
    static constexpr std::size_t kMostKnown = 1 << 18;

    SocketOwners() = default;
    ~SocketOwners(); // ends the worker after its current batch
    SocketOwners(const SocketOwners&) = delete;
    SocketOwners& operator=(const SocketOwners&) = delete;

    // Starts the worker; `answered` is called on it when answers wait (the host posts itself a note).
    void Start(std::function<void()> answered);
    void Stop();
    bool Running() const { return m_thread.joinable(); }

    // Queues a lookup of a TCP or UDP flow; any thread, never waits for a lookup. False when the queue is
    // full (counted as dropped) or the flow has no ports to look up.
    bool Ask(const FlowEnds& flow);
    std::vector<SocketOwner> TakeAnswers();
    // Waits up to `milliseconds` until every flow asked about so far has its answer waiting or taken.
    bool WaitForAnswers(DWORD milliseconds);

    // Counters, for the host and the benchmark.
    std::uint64_t Asked() const { return m_asked.load(); }
    std::uint64_t Answered() const { return m_answered.load(); }
    std::uint64_t Found() const { return m_found.load(); }
    std::uint64_t Dropped() const { return m_dropped.load(); }
    std::uint64_t Dumps() const { return m_dumps.load(); }
    std::uint64_t ProcessScans() const { return m_scans.load(); }
    // Lookups made on a thread other than the worker (the design keeps this 0: the packet path asks only).
    std::uint64_t LookupsOffTheWorker() const { return m_offWorker.load(); }

    // One batch of lookups on the calling thread (the worker's own step; tests call it directly).
    std::vector<SocketOwner> LookUp(const std::vector<FlowEnds>& flows);

private:
    void Run();
    // Whether the known process of a socket still holds it (one readlink); forgets it when not.
    bool Holds(std::uint64_t inode);
    // Reads the processes' open files, the newest first, until every socket of `wanted` is found.
    bool ScanProcesses(std::unordered_set<std::uint64_t> wanted);

    std::mutex m_lock;
    std::condition_variable m_wake, m_idle;
    bool m_busy = false;    // the worker holds a batch
    bool m_waiting = false; // the worker waits for a flow and has not been woken
    std::deque<FlowEnds> m_queue;
    std::vector<SocketOwner> m_answers;
    std::function<void()> m_answeredNote;
    bool m_stopping = false;
    std::thread m_thread;
    std::thread::id m_workerId;

    // Worker's own: socket inode -> process and its descriptor, from the scans of /proc.
    struct Process {
        std::uint32_t pid;
        int fd;
        std::string name;
    };
    std::unordered_map<std::uint64_t, Process> m_inodes;

    std::atomic<std::uint64_t> m_asked{0}, m_answered{0}, m_found{0}, m_dropped{0}, m_dumps{0}, m_scans{0},
        m_offWorker{0};
};
