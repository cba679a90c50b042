// The program behind a flow: sockets of this test process, found through the kernel's socket diagnostics
// and /proc, on loopback (the test's own traffic only); and the table's ninth column and program filter.
#include "monitor/engine/socket_owners.h"

#include "monitor/engine/packet_capture.h"
#include "platform/net/packet32.h"
#include "tests/monitor/engine/engine_fixture.h"
#include "tests/support/netns.h"
#include "tests/support/traffic_host.h"
#include "tests/support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace test_support;

namespace {

std::string OwnName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A connected TCP pair on loopback of the family: the listener's accepted socket and the client.
struct TcpPair {
    int listener = -1, client = -1, accepted = -1;
    FlowEnds flow; // client -> server
    explicit TcpPair(int family) {
        listener = socket(family, SOCK_STREAM, 0);
        client = socket(family, SOCK_STREAM, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&address);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        } else {
            auto* in = reinterpret_cast<sockaddr_in6*>(&address);
            in->sin6_family = AF_INET6;
            in->sin6_addr = in6addr_loopback;
            length = sizeof *in;
        }
        bind(listener, reinterpret_cast<sockaddr*>(&address), length);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        connect(client, reinterpret_cast<sockaddr*>(&address), length);
        accepted = accept(listener, nullptr, nullptr);
        sockaddr_storage local{};
        socklen_t localLength = sizeof local;
        getsockname(client, reinterpret_cast<sockaddr*>(&local), &localLength);
        flow.protocol = 6;
        if (family == AF_INET) {
            auto* c = reinterpret_cast<sockaddr_in*>(&local);
            auto* s = reinterpret_cast<sockaddr_in*>(&address);
            flow.sourceAddress = NetAddress::V4(c->sin_addr.s_addr);
            flow.destinationAddress = NetAddress::V4(s->sin_addr.s_addr);
            flow.sourcePort = c->sin_port;
            flow.destinationPort = s->sin_port;
        } else {
            auto* c = reinterpret_cast<sockaddr_in6*>(&local);
            auto* s = reinterpret_cast<sockaddr_in6*>(&address);
            flow.sourceAddress = NetAddress::V6(c->sin6_addr.s6_addr);
            flow.destinationAddress = NetAddress::V6(s->sin6_addr.s6_addr);
            flow.sourcePort = c->sin6_port;
            flow.destinationPort = s->sin6_port;
        }
    }
    ~TcpPair() {
        for (int fd : {listener, client, accepted})
            if (fd >= 0)
                close(fd);
    }
    FlowEnds Reverse() const {
        return {flow.destinationAddress, flow.sourceAddress, flow.destinationPort, flow.sourcePort, 6};
    }
};

TEST(SocketOwners, FindsTheProcessOfEitherEndInBothFamiliesAndNothingForOthers) {
    TcpPair v4(AF_INET), v6(AF_INET6);
    ASSERT_GE(v4.accepted, 0);
    ASSERT_GE(v6.accepted, 0);
    // A UDP socket bound to the loopback address, not connected: any remote end is its.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof bound;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&bound), length), 0);
    getsockname(udp, reinterpret_cast<sockaddr*>(&bound), &length);
    FlowEnds toUdp{NetAddress::V4(htonl(0x7F000001)), NetAddress::V4(bound.sin_addr.s_addr), htons(4444),
                   bound.sin_port, 17};
    BYTE doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    FlowEnds elsewhere{NetAddress::V6(doc), NetAddress::V6(doc), htons(1), htons(2), 6};

    SocketOwners owners;
    std::vector<SocketOwner> answers = owners.LookUp({v4.flow, v4.Reverse(), v6.flow, toUdp, elsewhere});
    ASSERT_EQ(answers.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[static_cast<std::size_t>(i)].pid, static_cast<std::uint32_t>(getpid()));
        EXPECT_EQ(answers[static_cast<std::size_t>(i)].name, OwnName());
    }
    EXPECT_EQ(answers[4].pid, 0u);
    EXPECT_EQ(answers[4].name, "");
    EXPECT_EQ(owners.Found(), 4u);
    close(udp);
}

TEST(SocketOwners, TheWorkerAnswersWhatWasAskedAndTellsItsHost) {
    TcpPair pair(AF_INET);
    SocketOwners owners;
    std::atomic<int> told{0};
    owners.Start([&] { ++told; });
    EXPECT_TRUE(owners.Ask(pair.flow));
    EXPECT_FALSE(owners.Ask(FlowEnds{{}, {}, 0, 0, 1})) << "ICMP has no socket to look up";
    ASSERT_TRUE(owners.WaitForAnswers(10000));
    std::vector<SocketOwner> answers = owners.TakeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].flow, pair.flow);
    EXPECT_EQ(answers[0].pid, static_cast<std::uint32_t>(getpid()));
    // The host is told after the answers are kept, outside the worker's lock.
    EXPECT_TRUE(test_support::Eventually([&] { return told.load() != 0; }));
    EXPECT_EQ(owners.LookupsOffTheWorker(), 0u);
    owners.Stop();
}

// A process of the test's, named `name`, that runs `work` with the read end of a pipe and ends when it is
// done; the pipe closes at the holder's end. Unless it `inherits`, it keeps none of the test's descriptors,
// so that its sockets alone can name it.
struct Holder {
    pid_t pid = -1;
    int tell = -1;
    template <class Work> Holder(const char* name, bool inherits, Work work) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            int told = fds[0];
            if (!inherits) {
                told = dup2(fds[0], 3) == 3 ? 3 : -1;
                close_range(4, ~0u, 0);
            } else {
                close(fds[1]);
            }
            prctl(PR_SET_NAME, name);
            work(told);
            _exit(0);
        }
        close(fds[0]);
        tell = fds[1];
    }
    ~Holder() {
        if (tell >= 0)
            close(tell);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    static void WaitForTheEnd(int told) {
        char c;
        while (read(told, &c, 1) > 0) {
        }
    }
};

// The process known for a socket is checked before it is named again: a socket left to another process
// (here a child the test hands it to before closing its own) is found with its new holder.
TEST(SocketOwners, ASocketHandedOnIsFoundWithItsNewHolder) {
    TcpPair pair(AF_INET);
    ASSERT_GE(pair.accepted, 0);
    SocketOwners owners;
    ASSERT_EQ(owners.LookUp({pair.flow})[0].pid, static_cast<std::uint32_t>(getpid()));
    Holder child("heldsocket", true, Holder::WaitForTheEnd); // inherits the client's socket
    ASSERT_GT(child.pid, 0);
    // The child names itself after the fork: until it has, its name is still ours.
    ASSERT_TRUE(test_support::Eventually([&] {
        std::ifstream comm("/proc/" + std::to_string(child.pid) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "heldsocket";
    }));
    close(pair.client);
    pair.client = -1;
    std::vector<SocketOwner> answers = owners.LookUp({pair.flow});
    EXPECT_EQ(answers[0].pid, static_cast<std::uint32_t>(child.pid));
    EXPECT_EQ(answers[0].name, "heldsocket");
}

// A connection of 150 ms, from a process of its own, gets its program under a live capture: the capture
// hands its packets over while the socket lives, and the worker reads /proc for the new process at once.
TEST(SocketOwners, AShortConnectionUnderALiveCaptureGetsItsProgram) {
    if (std::string why = NamespaceUnavailableReason(); !why.empty())
        GTEST_SKIP() << why;
    VethPair pair; // its local namespace's loopback is the test's own
    ASSERT_EQ(pair.error(), "");
    pair.EnterLocal();
    platform::RegisterPacketDriverModule();
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof server;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&server), length), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length), 0);
    {
        TrafficHost host(true);
        host.table.programs = true;
        host.table.owners.Start({});
        CPacketCapture capture(host.table);
        ASSERT_EQ(capture.StartCapture("lo"), 0);
        // The client closes its connection after 150 ms and then waits, alive, for the test's end.
        Holder client("shortconn", false, [&](int told) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
                _exit(1);
            timespec hold{0, 150000000};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &hold, nullptr);
            close(fd);
            Holder::WaitForTheEnd(told);
        });
        ASSERT_GT(client.pid, 0);
        const std::string expected = "shortconn (" + std::to_string(client.pid) + ")";
        // The host's thread takes the capture's buffers until the client's row is there; its lookup was
        // asked for then, and its answer is waited for.
        auto clientRow = [&]() -> const TrafficRow* {
            for (std::size_t i = 0; i < host.table.RowCount(); ++i)
                if (host.table.Row(i)->destinationPort == server.sin_port)
                    return host.table.Row(i);
            return nullptr;
        };
        ASSERT_TRUE(Eventually([&] {
            MSG msg;
            while (::PeekMessageA(&msg, 0, 0, 0, PM_REMOVE))
                ::DispatchMessageA(&msg);
            return clientRow() != nullptr;
        })) << "the capture never showed the connection";
        ASSERT_TRUE(host.table.owners.WaitForAnswers(30000));
        host.table.ShowOwners();
        const TrafficRow* row = clientRow();
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->program, 0u) << "the client's row has no program";
        EXPECT_EQ(host.table.ProgramName(row->program), expected);
        capture.EndCaptureThread();
        capture.StopCapture();
        host.table.owners.Stop();
        host.table.ClearRows();
    }
    close(listener);
    pair.LeaveLocal();
}

// A TCP packet of the flow, as the capture hands it over.
Bytes PacketOf(const FlowEnds& f) {
    char source[NetAddress::kTextSize], destination[NetAddress::kTextSize];
    f.sourceAddress.Format(source);
    f.destinationAddress.Format(destination);
    if (f.sourceAddress.IsV4())
        return Ip(6, source, ntohs(f.sourcePort), destination, ntohs(f.destinationPort), 100);
    return Ip6(6, source, destination, Ports(ntohs(f.sourcePort), ntohs(f.destinationPort), 60));
}

class ProgramColumn : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT;
        c.pszText = const_cast<char*>("Program");
        ASSERT_EQ(ListView_InsertColumn(list_, CTrafficList::kProgramColumn, &c),
                  CTrafficList::kProgramColumn);
        table_.SetProgramColumn(true);
        table_.programs = true;
        table_.ipv6 = true;
        table_.owners.Start({});
    }
    void TearDown() override {
        table_.owners.Stop();
        EngineFixture::TearDown();
    }
    void Answer() {
        ASSERT_TRUE(table_.owners.WaitForAnswers(10000));
        table_.ShowOwners();
    }
    std::string Program(int row) const { return Cell(row, CTrafficList::kProgramColumn); }
};

TEST_F(ProgramColumn, RowsShowTheirProgramOnceKnownAndTheFilterKeepsOnlyItsRows) {
    TcpPair ours(AF_INET6);
    BYTE doc[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    FlowEnds other{NetAddress::V6(doc), NetAddress::V6(doc), htons(1), htons(2), 6};
    Take(PacketOf(ours.flow));
    Take(PacketOf(other));
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Program(0), "") << "empty until the answer comes";
    Answer();
    std::string expected = OwnName() + " (" + std::to_string(getpid()) + ")";
    EXPECT_EQ(Program(0), expected);
    EXPECT_EQ(Program(1), "") << "another host's flow has no program here";
    ASSERT_EQ(table_.ProgramCount(), 1u);
    EXPECT_EQ(table_.ProgramName(1), expected);

    // The filter keeps only our program's rows; the other flow's packets are counted but not tabled.
    table_.SetProgramFilter(1);
    ASSERT_EQ(Rows(), 1);
    EXPECT_EQ(Cell(0, 0), "::1");
    DWORD packets = table_.packetCounter.load();
    Take(PacketOf(other));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(table_.packetCounter.load(), packets + 1);
    // A new flow of the program is shown once answered; all rows again without the filter.
    Take(PacketOf(ours.Reverse()));
    EXPECT_EQ(Rows(), 2);
    Answer();
    EXPECT_EQ(Program(1), expected);
    table_.SetProgramFilter(0);
    Take(PacketOf(other));
    EXPECT_EQ(Rows(), 3);
    EXPECT_EQ(table_.owners.LookupsOffTheWorker(), 0u);
}

// A flow whose first packets come before its socket (as an accepted connection's socket comes only after
// its handshake) gets its program when the refreshes ask again; another host's flow is asked a bounded
// number of times.
TEST_F(ProgramColumn, AFlowSeenBeforeItsSocketGetsItsProgramAtARefresh) {
    sockaddr_in server{}, local{};
    socklen_t length = sizeof server;
    for (sockaddr_in* end : {&server, &local}) { // free ports for both ends, whose sockets come only later
        end->sin_family = AF_INET;
        end->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(end), length), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(end), &length), 0);
        close(probe);
    }
    NetAddress loopback = NetAddress::V4(htonl(INADDR_LOOPBACK)), doc = NetAddress::V4(htonl(0xC0000209));
    FlowEnds flow{loopback, loopback, local.sin_port, server.sin_port, 6};
    FlowEnds other{doc, doc, htons(1), htons(2), 6};
    Take(PacketOf(flow));
    Take(PacketOf(other));
    Answer();
    EXPECT_EQ(Program(0), "") << "no socket yet";

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&server), length), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&local), length), 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), length), 0);
    table_.RefreshRows();
    Answer();
    EXPECT_EQ(Program(0), OwnName() + " (" + std::to_string(getpid()) + ")");
    EXPECT_EQ(Program(1), "");
    for (int i = 0; i < 2 * CTrafficList::kOwnerLookups; ++i) {
        table_.RefreshRows();
        Answer();
    }
    EXPECT_EQ(table_.owners.Asked(), 2u + CTrafficList::kOwnerLookups)
        << "first lookups, one retry, then stops";
    close(client);
    close(listener);
}

} // namespace
