// What the run keeps for the views beyond the Parts' table, read from the table's rows once a second and
// never on the packet path: the totals in and out over the last 300 seconds (and those of one selected flow
// or program), both directions of a conversation as one pair, and one line per program.
//
// "Out" is what one of this machine's addresses sent, "in" what one received, and what passes between two
// other hosts counts as in; a replay was captured elsewhere, so there the private, loopback and link-local
// ranges stand for the capturing side.
//
// Host's thread only, as the table's rows.
#pragma once

#include "monitor/engine/traffic_list.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class LocalAddresses {
public:
    // This machine's addresses, as its interfaces have them now.
    void UseMachine();
    // The private, loopback and link-local ranges (a replay's capturing side).
    void UsePrivateRanges();
    // Exactly these (tests).
    void Use(std::vector<NetAddress> addresses);
    bool IsLocal(const NetAddress& address) const;

private:
    bool m_private = false;
    std::unordered_set<NetAddress, NetAddressHash> m_addresses;
};

// Bytes per second, one point a second of the capture's clock, the last 300 of them.
class RateRing {
public:
    static constexpr int kSeconds = 300;
    struct Point {
        std::uint32_t in = 0, out = 0;
    };
    void Push(Point point);
    void Clear() {
        m_count = 0;
        m_pushed = 0;
    }
    int Count() const { return m_count; }
    // Points pushed since the last Clear, those that fell out included: a view tells its new points by it.
    std::uint64_t Pushed() const { return m_pushed; }
    // The points, oldest first.
    std::vector<Point> Points() const;

private:
    std::array<Point, kSeconds> m_points{};
    int m_next = 0;
    int m_count = 0;
    std::uint64_t m_pushed = 0;
};

class TrafficPicture {
public:
    LocalAddresses local;

    // A capture starts: the rings and samples begin again.
    void Clear();
    // Once a second: what every row took since the last sample goes into the rings, spread over the
    // seconds of the capture's clock since then (a replay read faster than it came moves many at once).
    void Sample(CTrafficList& list);
    const RateRing& Totals() const { return m_totals; }
    const RateRing& Selected() const { return m_selected; }

    // The second curve: one flow, both directions of one (a pair), one program (0 the traffic with none),
    // or nothing. Its ring starts again.
    void SelectFlow(const FlowEnds& flow);
    void SelectPair(const FlowEnds& flow);
    void SelectProgram(std::uint32_t program);
    void SelectNone();
    enum class Selection { None, Flow, Pair, Program };
    Selection Selects() const { return m_selects; }
    const FlowEnds& SelectedFlow() const { return m_flow; }
    std::uint32_t SelectedProgram() const { return m_program; }

    // Both directions of a conversation: `ab` goes from its a end (this machine's when one end is, else
    // the end that spoke first) to its b end, `ba` back (null while only one direction was seen).
    struct Pair {
        const TrafficRow* ab = nullptr;
        const TrafficRow* ba = nullptr;
        std::uint64_t sent = 0, received = 0; // bytes a to b and b to a
        FlowRates::Figures sentRates = {}, receivedRates = {}, rates = {};
    };
    // In the table's order of each pair's first row.
    static std::vector<Pair> Pairs(const CTrafficList& list, const LocalAddresses& local,
                                   std::uint64_t clock);

    // One program's traffic: its flows and what its end sent and received. Program 0: the flows with no
    // known program.
    struct Program {
        std::uint32_t program = 0;
        std::size_t flows = 0;
        std::uint64_t sent = 0, received = 0;
        FlowRates::Figures rates = {};
    };
    // Busiest first: by the 2 s rate, then the bytes, then the program's number.
    static std::vector<Program> Programs(const CTrafficList& list, const LocalAddresses& local,
                                         std::uint64_t clock);

private:
    bool Selected(const TrafficRow* row) const;

    RateRing m_totals, m_selected;
    bool m_sampled = false;
    std::uint64_t m_second = 0; // the capture's second of the last sample
    struct Carry {
        std::uint64_t in = 0, out = 0;
    };
    Carry m_carry, m_selectedCarry; // bytes taken since that second's point, not yet a point
    Selection m_selects = Selection::None;
    FlowEnds m_flow;
    std::uint32_t m_program = 0;
};
