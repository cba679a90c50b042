// The traffic table: the IP packets the capture hands over (IPv4, and IPv6 when switched on) become rows of a
// report-style list view, one row per flow (source address and port, destination address and port, protocol),
// with byte counts, the bytes since the last refresh and the average rate. Rows age out after the idle time
// of the settings. The same entry point applies the protocol filters, keeps the overall counters, writes them
// into the counter window and hands each packet to the packet log.
//
// The list view and the counter window belong to the host's thread; every change to them is a message sent
// there, but for the Bytes cells, which the list view reads from the rows when asked. The capture hands its
// packets over on that thread, so these sends are handled at once. The rows are also kept here, in list order
// and indexed by flow, so that finding a packet's row neither scans the list nor reads item data back through
// messages: the list changes only through this object, so both agree.
#pragma once

#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/dns_answers.h"
#include "monitor/engine/flow_index.h"
#include "monitor/engine/flow_rates.h"
#include "monitor/engine/ip_packet.h"
#include "monitor/engine/packet_log.h"
#include "monitor/engine/socket_owners.h"
#include "monitor/export/flow_record.h"
#include "platform/comctl/listview_model.h"
#include "platform/kernel/win_types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// One flow's record, carried as its list-view item's data.
struct TrafficRow {
    NetAddress sourceAddress; // IPv4 or IPv6, bytes in network order
    NetAddress destinationAddress;
    WORD sourcePort;      // network byte order; the transport header's first 16 bits whatever the protocol
    WORD destinationPort; // network byte order; its next 16 bits
    BYTE protocol;
    DWORD lastSeen;  // tick count of the latest packet
    DWORD firstSeen; // tick count of the packet that created the row
    DWORD total;     // IP total lengths of the row's packets, headers included; read by the list view's
                     // readers on any thread (BytesOf), written by the host's thread alone
    DWORD totalAtLastRefresh;
    int index;                 // the row's position in the list view
    std::uint32_t program = 0; // the owning program's number (CTrafficList::ProgramName), 0 none known
    // For the flow exporter: capture times in Unix milliseconds, and the counts at the last record sent.
    std::uint64_t octets = 0; // total, without wrapping
    std::uint64_t packets = 0;
    std::uint64_t exportedOctets = 0;
    std::uint64_t exportedPackets = 0;
    std::uint64_t startTime = 0; // first packet since the last record sent
    std::uint64_t lastTime = 0;
    FlowRates rates = {}; // 2, 10 and 40 s rates and the peak, by the capture's clock
};

class CTrafficList {
public:
    // A flow's identity, compared field by field: source and destination address, source and destination
    // port, protocol.
    using FlowKey = FlowEnds;

    static constexpr int kTextSize = 300;
    static constexpr int kColumns = 8;
    static constexpr int kBytesColumn = 5;

    // A row's total as a reader on another thread may take it.
    static DWORD BytesOf(TrafficRow& row) {
        return std::atomic_ref<DWORD>(row.total).load(std::memory_order_relaxed);
    }

    // Completes the protocol name table. The settings and lookup tables are bound here and only used once
    // packets arrive, so they may be objects constructed after this one.
    CTrafficList(CSettings& settings, CNSCashe& names, CServicesParser& services);
    virtual ~CTrafficList();

    CTrafficList(const CTrafficList&) = delete;
    CTrafficList& operator=(const CTrafficList&) = delete;

    // The host's windows: the list view (eight columns: source address, source port, destination address,
    // destination port, protocol, bytes, bytes since the last refresh, bytes per second) and the window
    // whose text shows the counters. Set while no capture runs.
    void SetWindows(HWND listView, HWND counterWindow);
    HWND ListView() const { return m_listView; }

    // An IPv4 packet without options, or with `ipv6` on an IPv6 packet: `captured` bytes from its first
    // byte were captured. A packet whose header (IPv6: up to the transport header) was not captured whole
    // is not taken. One whose total length claims more bytes than were captured (a capture cut at its
    // snapshot length) is counted at its total length, as it was on the wire; only its captured bytes are
    // read.
    void ProcessPacket(const BYTE* ipHeader, DWORD captured);
    // Looking ahead in a buffer of packets: the flow's index slot (FetchSlot, some packets ahead), then its
    // row (FetchRow, fewer ahead, once the slot is near) are asked of the memory before ProcessPacket needs
    // them, so that in a table bigger than the caches the misses of several packets overlap. FetchSlot
    // works the flow's hash out once, from the packet's bytes as they stand, into `ahead`, which FetchRow
    // and ProcessPacket reuse. Only hints: what is taken does not change.
    struct Ahead {
        std::uint32_t tag = 0;
        bool valid = false;
        bool ipv6 = false; // whether IPv6 packets were taken when it was worked out
    };
    // The index's hash of the flow KeyOf(packet) gives, worked out from the header's words rather than
    // from a key built in memory (whose byte-wise stores a hash's wide loads would wait for).
    static std::uint32_t FlowTag(const IpPacket& packet);
    void FetchSlot(const BYTE* ipHeader, DWORD captured, Ahead* ahead) const;
    void FetchRow(const Ahead& ahead) const;
    void ProcessPacket(const BYTE* ipHeader, DWORD captured, const Ahead& ahead);
    // Bytes of fixed header not counted as payload, for an IPv4 header of 20 bytes.
    static DWORD HeaderLength(BYTE protocol);
    // The same for an IP header (and IPv6 extension headers) of `ipHeaderLength` bytes: the transport
    // header counts as for IPv4, the IP header as long as it is.
    static DWORD HeaderLength(BYTE protocol, DWORD ipHeaderLength) {
        DWORD h = HeaderLength(protocol);
        return h ? h - 20 + ipHeaderLength : 0;
    }
    // The first row from the top whose flow is the current key, or -1.
    int FindRow() const;
    void AddRow(DWORD totalLength);
    // Drops rows idle for longer than the idle time, fills the since-last-refresh and rate columns, works
    // out the overall rate and delta, and clears the refresh request. When the capture thread asks.
    void RefreshRows();
    // Host's thread, while no capture runs.
    void ClearRows();
    void DeleteProtocolRows(BYTE protocol);
    // Any thread: the capture thread deletes the protocol's rows at its next refresh (a filter switched on
    // while a capture runs); the caller raises the refresh request.
    void RequestProtocolDelete(BYTE protocol);

    // The flow exporter, told of a flow's counts when its row goes idle, every active timeout while it
    // lasts, and when rows are cleared or deleted; null: none. Set while no capture runs.
    // activeTimeoutMs 0: no periodic records.
    void SetFlowSink(FlowSink* sink, DWORD activeTimeoutMs) {
        m_sink = sink;
        m_activeTimeout = activeTimeoutMs;
        m_packetTime = 0;
        m_nextSweep = 0;
    }
    // The capture time (Unix milliseconds) of the packet about to be handed over; never goes back until the
    // rows are cleared (a new capture may be older). Rows that went idle or outlasted the active timeout by
    // this clock are exported once a second of it.
    void SetPacketTime(std::uint64_t unixMs) {
        if (unixMs > m_packetTime)
            m_packetTime = unixMs;
        if (m_sink && m_packetTime >= m_nextSweep)
            SweepFlows();
    }

    // Whether rows keep their 2, 10 and 40 s rates (a view that shows them asks); off, a row's rates stay
    // empty and cost nothing. Host's thread.
    void KeepRates(bool on) { m_keepRates = on; }
    bool KeepsRates() const { return m_keepRates; }
    // The capture's clock for the rates (Unix milliseconds): the latest packet's time, moved on by the tick
    // count while no packet comes, so rates fall during a silence as they would live.
    std::uint64_t RateClock() const {
        return m_packetTime && m_packetTime == m_clockMark ? m_packetTime + (Now() - m_clockTick)
                                                           : m_packetTime;
    }

    const FlowKey& CurrentKey() const { return m_key; }
    // A row's flow.
    static FlowKey KeyOf(const TrafficRow* row);
    std::size_t RowCount() const { return m_rows.size(); }
    const TrafficRow* Row(std::size_t index) const { return m_rows[index]; }

    CPacketLog log;

    // Whether IPv6 packets are taken (the capture's walk asks too); off: IPv4 only, as ever.
    std::atomic<bool> ipv6{false};

    // With host names and `dnsNames` on, the names the DNS answers among the packets gave their addresses:
    // a row shows the name the program asked for, and the name cache's reverse lookup is left for addresses
    // no answer named. Off (the default), rows show the reverse lookups' names and answers are not even
    // kept. Host's thread, but for the flag.
    std::atomic<bool> dnsNames{false};
    dns::AnswerNames answers;
    // A row's address as shown: the answer's name, else the name cache's text.
    const char* AddressText(const NetAddress& address);
    // Shows the names the name cache's background lookups have found since the last call in the rows of
    // their addresses. Host's thread.
    void ShowLookedUpNames();

    // The program behind each flow: with `programs` on, each new TCP or UDP row asks `owners` (a worker
    // thread of its own) for its socket's process; the answers are shown in column 8 ("name (pid)") when
    // the host has given the list view that column. Host's thread, but for the flag.
    static constexpr int kProgramColumn = 8;
    SocketOwners owners;
    std::atomic<bool> programs{false};
    void SetProgramColumn(bool present) { m_programColumn = present; }
    // Shows the answers that have come; true when a program not seen before is among them. A flow answered
    // without a program is asked again at the next refreshes, kOwnerLookups lookups in all: an accepted
    // connection's socket comes only after the flow's first packets.
    static constexpr int kOwnerLookups = 3;
    bool ShowOwners();
    // Asks for the owners of every row (programs switched on while rows stand).
    void AskOwnersOfAllRows();
    // The programs seen, numbered from 1 in the order they came; their text as the column shows it.
    std::size_t ProgramCount() const { return m_programNames.size(); }
    const std::string& ProgramName(std::uint32_t program) const { return m_programNames[program - 1]; }
    // Keeps only the rows of one program (0: every row). Rows known to be another's go; new rows of
    // flows known to be another's are not added (their packets are still counted and logged).
    void SetProgramFilter(std::uint32_t program);
    std::uint32_t ProgramFilter() const { return m_programFilter; }

    // Set nonzero by the host to ask for a refresh, which the capture thread has served after its receive.
    std::atomic<LONG> refreshRequest{0};

    // The counters, written as packets are taken (and reset by start and stop); all wrap at 2^32.
    std::atomic<DWORD> packetCounter{0};
    std::atomic<DWORD> byteCounter{0}; // payload bytes
    // The counter line for the counts as they stand, as each packet writes it.
    void CounterText(char (&out)[kTextSize]) const;
    std::atomic<DWORD> captureStartTime{0};
    std::atomic<DWORD> bytesAtLastRefresh{0};
    std::atomic<DWORD> overallRate{0};  // payload bytes per second since the start, as of the last refresh
    std::atomic<DWORD> overallDelta{0}; // payload bytes since the previous refresh

    // The capture hands each buffer's packets over between BeginBuffer and EndBuffer: the clock is read
    // once for them, and the counter line is written and the list view told of changed Bytes cells once, at
    // the end. Outside a buffer every packet does both as it comes. Host's thread.
    void BeginBuffer();
    void EndBuffer();

    // Tests drive the clock; null restores GetTickCount.
    void SetTickSource(DWORD (*source)()) { m_tick = source; }
    DWORD Now() const;

private:
    struct KeyHash {
        std::size_t operator()(const FlowKey& k) const;
    };
    // The hash of a flow given as its addresses' 16 bytes in four words (network order as loaded), ports
    // in network order, protocol and family.
    static std::uint64_t HashFlow(std::uint64_t s0, std::uint64_t s1, std::uint64_t d0, std::uint64_t d1,
                                  WORD sourcePort, WORD destinationPort, BYTE protocol, BYTE family);

    void SetCell(int row, int column, const char* text) const;
    void SetNumber(int row, int column, DWORD value);
    void ShowCounter(); // the counter line into its window
    void Forget(TrafficRow* row);
    void SweepFlows();
    // Sends what the row counted since its last record, if anything.
    void ExportRow(TrafficRow* row, FlowEndReason reason);
    // Parses what ProcessPacket and FetchSlot both take: an IPv6 packet up to its transport header when
    // IPv6 is taken, else an IPv4 header captured whole. False: the packet is not taken.
    static bool ParseTaken(IpPacket& packet, bool takeIpv6);
    // ProcessPacket's work, with the flow worked out ahead when there is one.
    void Process(const BYTE* ipHeader, DWORD captured, const Ahead* ahead);
    static FlowKey KeyOf(const IpPacket& packet);

    CSettings& m_settings;
    CNSCashe& m_names;
    CServicesParser& m_services;
    HWND m_listView = 0;
    HWND m_counterWindow = 0;

    FlowKey m_key{};
    char m_text[kTextSize];
    bool m_inBuffer = false;
    DWORD m_bufferTick = 0;
    bool m_counterPending = false;
    bool m_bytesChanged = false; // some row's total changed in the buffer being walked
    // The list view's model: its Bytes cells are read from the rows' totals when a reader asks, not written
    // for every packet; the model is told once a buffer that some changed.
    std::shared_ptr<platform::ListViewModel> m_listModel;
    void BindBytesColumn(std::shared_ptr<platform::ListViewModel> model);
    DWORD (*m_tick)() = nullptr;

    FlowSink* m_sink = nullptr;
    DWORD m_activeTimeout = 0;
    std::uint64_t m_packetTime = 0;
    std::uint64_t m_nextSweep = 0;
    bool m_keepRates = false;
    std::uint64_t m_clockMark = 0; // m_packetTime as last seen by EndBuffer, and the tick then
    DWORD m_clockTick = 0;

    void SetOwnerCell(const TrafficRow* row);
    void DeleteRowsWhere(const std::function<bool(const TrafficRow*)>& gone);

    bool m_programColumn = false;
    std::uint32_t m_programFilter = 0;
    std::vector<std::string> m_programNames;
    std::unordered_map<std::string, std::uint32_t> m_programNumbers;
    std::unordered_map<FlowKey, std::uint32_t, KeyHash> m_ownerOf; // answered flows: program, or 0 for none
    // Flows answered without a program and the lookups made for them, asked again at the next refreshes
    // while their rows stand (kOwnerLookups in all). Bounded, as a table of other hosts' flows misses for
    // every row.
    static constexpr std::size_t kMostOwnerMisses = 4096;
    std::unordered_map<FlowKey, int, KeyHash> m_ownerMisses;
    void AskMissedOwnersAgain();

    std::atomic<std::uint64_t> m_deleteRequests[4] = {}; // a bit per protocol
    std::vector<TrafficRow*> m_rows;                     // list order
    struct RowIsFlow {
        bool operator()(const TrafficRow* row, const FlowKey& k) const {
            return row->sourcePort == k.sourcePort && row->destinationPort == k.destinationPort &&
                   row->protocol == k.protocol && row->sourceAddress == k.sourceAddress &&
                   row->destinationAddress == k.destinationAddress;
        }
    };
    FlowIndex<FlowKey, TrafficRow*, KeyHash, RowIsFlow> m_index;
};
