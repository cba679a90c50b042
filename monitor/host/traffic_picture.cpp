/*
 * Turns the rows of a traffic list into the figures a traffic graph and its tables need: bytes per
 * second in and out, and sums per pair of ends and per program. LocalAddresses decides which end
 * of a row is this machine, and so its direction. Sample is to be called repeatedly: it gathers
 * each row's new bytes in carries and, once the list's clock reaches a later second, pushes them
 * as points into the RateRings, one for the total and one for the selection. Pairs and Programs
 * keep no state between calls and work out their result from the list each time.
 */
#include "monitor/host/traffic_picture.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

// Saturates instead of wrapping: 5,000,000,000 becomes 4,294,967,295, where a plain cast would
// give 705,032,704.
std::uint32_t Clamp32(std::uint64_t v) {
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

bool PrivateRange(const NetAddress& a) {
    const BYTE* b = a.bytes;
    if (a.IsV4())
        return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
               (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
               (b[0] == 100 && (b[1] & 0xC0) == 64);
    static const BYTE kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||
           std::memcmp(b, kLoopback, 16) == 0;
}

// One end of a flow, ordered so a pair's two rows make one key.
struct End {
    NetAddress address;
    WORD port;
    bool operator==(const End&) const = default;
    // Orders by family, then address bytes, then port. All 16 bytes are compared for a V4 address
    // too.
    bool operator<(const End& o) const {
        if (address.family != o.address.family)
            return address.family < o.address.family;
        if (int c = std::memcmp(address.bytes, o.address.bytes, 16))
            return c < 0;
        return port < o.port;
    }
};

struct PairKey {
    End low, high;
    BYTE protocol;
    bool operator==(const PairKey&) const = default;
};

struct PairKeyHash {
    std::size_t operator()(const PairKey& k) const {
        NetAddressHash h;
        return h(k.low.address) * 31 ^ h(k.high.address) ^ (std::size_t{k.low.port} << 16 | k.high.port) ^
               k.protocol;
    }
};

PairKey KeyOf(const TrafficRow* row) {
    End s{row->sourceAddress, row->sourcePort}, d{row->destinationAddress, row->destinationPort};
    return s < d ? PairKey{s, d, row->protocol} : PairKey{d, s, row->protocol};
}

// The busiest 2 s of rows taken together: of the 40 s kept, or of any one row before.
struct SlotSums {
    std::uint64_t bytes[FlowRates::kSlots] = {};
    std::uint64_t peak = 0;
    // Adds the row's rates to the caller's sums but leaves sums.peak alone, which the caller sets
    // from Peak() after the last row. Rows added together must be read at the same clock, or a
    // slot's age would mean a different time in each.
    void Add(const TrafficRow* row, std::uint64_t clock, FlowRates::Figures& sums) {
        const FlowRates::Figures f = row->rates.Read(clock);
        sums.last2 += f.last2;
        sums.last10 += f.last10;
        sums.last40 += f.last40;
        peak = std::max(peak, f.peak);
        for (int age = 0; age < FlowRates::kSlots; ++age)
            bytes[age] += row->rates.EndedSlot(age, clock);
    }
    // A slot spans 2 s, hence the halving to bytes per second. Rows with 3000 and 5000 bytes in
    // the same slot give 8000 / 2 = 4000. Adding the rows' own peaks would overstate it, as they
    // may have come at different times.
    std::uint64_t Peak() const {
        return std::max(peak, *std::max_element(bytes, bytes + FlowRates::kSlots) / 2);
    }
};

} // namespace

// The old addresses go first, so if getifaddrs fails the set stays empty and IsLocal answers false
// for every address.
void LocalAddresses::UseMachine() {
    m_private = false;
    m_addresses.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface may come without an address, and ifa_addr is then null.
        if (!i->ifa_addr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            m_addresses.insert(NetAddress::V4(in->sin_addr.s_addr));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            m_addresses.insert(NetAddress::V6(in6->sin6_addr.s6_addr));
        }
    }
    freeifaddrs(list);
}

void LocalAddresses::UsePrivateRanges() {
    m_private = true;
    m_addresses.clear();
}

void LocalAddresses::Use(std::vector<NetAddress> addresses) {
    m_private = false;
    m_addresses = {addresses.begin(), addresses.end()};
}

bool LocalAddresses::IsLocal(const NetAddress& address) const {
    return m_private ? PrivateRange(address) : m_addresses.count(address) != 0;
}

void RateRing::Push(Point point) {
    m_points[static_cast<std::size_t>(m_next)] = point;
    m_next = (m_next + 1) % kSeconds;
    m_count = std::min(m_count + 1, kSeconds);
    ++m_pushed;
}

// Oldest first. Adding kSeconds keeps the index from going negative before the modulo; in a full
// ring the first index is m_next itself, the slot the next Push overwrites.
std::vector<RateRing::Point> RateRing::Points() const {
    std::vector<Point> points;
    points.reserve(static_cast<std::size_t>(m_count));
    for (int i = 0; i < m_count; ++i)
        points.push_back(m_points[static_cast<std::size_t>((m_next - m_count + i + kSeconds) % kSeconds)]);
    return points;
}

// The selection stays, and so do the marks in the rows, so bytes already sampled are not counted
// again.
void TrafficPicture::Clear() {
    m_totals.Clear();
    m_selected.Clear();
    m_sampled = false;
    m_carry = {};
    m_selectedCarry = {};
}

void TrafficPicture::SelectFlow(const FlowEnds& flow) {
    m_selects = Selection::Flow;
    m_flow = flow;
    m_selected.Clear();
    m_selectedCarry = {};
}

// SelectFlow sets the selection to Flow, so Pair has to be set after it.
void TrafficPicture::SelectPair(const FlowEnds& flow) {
    SelectFlow(flow);
    m_selects = Selection::Pair;
}

void TrafficPicture::SelectProgram(std::uint32_t program) {
    m_selects = Selection::Program;
    m_program = program;
    m_selected.Clear();
    m_selectedCarry = {};
}

void TrafficPicture::SelectNone() {
    m_selects = Selection::None;
    m_selected.Clear();
    m_selectedCarry = {};
}

bool TrafficPicture::Selected(const TrafficRow* row) const {
    const FlowEnds& f = m_flow;
    const bool same = row->sourceAddress == f.sourceAddress &&
                      row->destinationAddress == f.destinationAddress && row->sourcePort == f.sourcePort &&
                      row->destinationPort == f.destinationPort && row->protocol == f.protocol;
    switch (m_selects) {
    case Selection::None:
        return false;
    case Selection::Flow:
        return same;
    case Selection::Pair:
        return same || (row->sourceAddress == f.destinationAddress &&
                        row->destinationAddress == f.sourceAddress && row->sourcePort == f.destinationPort &&
                        row->destinationPort == f.sourcePort && row->protocol == f.protocol);
    case Selection::Program:
        return row->program == m_program;
    }
    return false;
}

// The mark of what was counted is kept in the row, so two pictures sampling one list would each
// get only part of the bytes.
void TrafficPicture::Sample(CTrafficList& list) {
    const std::uint64_t clock = list.RateClock();
    for (std::size_t i = 0; i < list.RowCount(); ++i) {
        const TrafficRow* row = list.Row(i);
        // Only the low 32 bits are compared, and unsigned subtraction carries over the wrap: from
        // 4,294,967,000 to 4,294,967,496 octets, now is 200 and delta is 496.
        const auto now = static_cast<std::uint32_t>(row->octets);
        const std::uint32_t delta = now - row->rates.sampled; // modulo 2^32: less than 4 GB a second
        row->rates.sampled = now;
        if (!delta)
            continue;
        const bool out = local.IsLocal(row->sourceAddress);
        // Traffic between two local addresses counts both ways; traffic with no local end counts
        // as in, so no bytes drop out of the graph.
        const bool in = !out || local.IsLocal(row->destinationAddress);
        const bool selected = Selected(row);
        for (Carry* c : {&m_carry, selected ? &m_selectedCarry : nullptr}) {
            if (!c)
                continue;
            c->out += out ? delta : 0;
            c->in += in ? delta : 0;
        }
    }
    if (!clock)
        return;
    const std::uint64_t second = clock / 1000;
    // The first sample with a clock has no earlier second to measure from, so it only notes the
    // start; the carry stays for the next point.
    if (!m_sampled) {
        m_sampled = true;
        m_second = second;
        return;
    }
    if (second <= m_second)
        return; // the same second still: its bytes wait
    const std::uint64_t seconds = second - m_second;
    m_second = second;
    // Spread evenly, so a fast replay draws the averages it went through.
    const std::uint64_t shown = std::min<std::uint64_t>(seconds, RateRing::kSeconds);
    // With 9000 bytes carried over 3 seconds, three points of 3000 are pushed. After a gap longer
    // than the ring, only kSeconds points are pushed, but the division is still by the whole gap.
    for (std::uint64_t i = 0; i < shown; ++i) {
        m_totals.Push({Clamp32(m_carry.in / seconds), Clamp32(m_carry.out / seconds)});
        if (m_selects != Selection::None)
            m_selected.Push({Clamp32(m_selectedCarry.in / seconds), Clamp32(m_selectedCarry.out / seconds)});
    }
    m_carry = {};
    m_selectedCarry = {};
}

std::vector<TrafficPicture::Pair> TrafficPicture::Pairs(const CTrafficList& list, const LocalAddresses& local,
                                                        std::uint64_t clock) {
    std::vector<Pair> pairs;
    std::unordered_map<PairKey, std::size_t, PairKeyHash> at;
    at.reserve(list.RowCount());
    for (std::size_t i = 0; i < list.RowCount(); ++i) {
        const TrafficRow* row = list.Row(i);
        auto [it, isNew] = at.emplace(KeyOf(row), pairs.size());
        // The first row met for a key becomes ab and a later one ba. This relies on the list
        // having one row per direction, since a third row with the key would replace ba.
        if (isNew)
            pairs.push_back({row});
        else
            pairs[it->second].ba = row;
    }
    for (Pair& p : pairs) {
        // The a end is this machine's when only the other row's source is.
        const TrafficRow* first = p.ab;
        if (!local.IsLocal(first->sourceAddress) && local.IsLocal(first->destinationAddress))
            std::swap(p.ab, p.ba);
        SlotSums sums;
        // Either side may be null: a pair seen in one direction only has one row, and the swap
        // above can move it to ba.
        if (p.ab) {
            p.sent = p.ab->octets;
            p.sentRates = p.ab->rates.Read(clock);
            sums.Add(p.ab, clock, p.rates);
        }
        if (p.ba) {
            p.received = p.ba->octets;
            p.receivedRates = p.ba->rates.Read(clock);
            sums.Add(p.ba, clock, p.rates);
        }
        p.rates.peak = sums.Peak();
    }
    return pairs;
}

std::vector<TrafficPicture::Program>
TrafficPicture::Programs(const CTrafficList& list, const LocalAddresses& local, std::uint64_t clock) {
    std::unordered_map<std::uint32_t, std::size_t> at;
    std::vector<Program> programs;
    std::vector<SlotSums> sums;
    for (std::size_t i = 0; i < list.RowCount(); ++i) {
        const TrafficRow* row = list.Row(i);
        // The map holds indexes, not pointers, because programs may reallocate as it grows; sums
        // grows in step, so one index serves both.
        auto [it, isNew] = at.emplace(row->program, programs.size());
        if (isNew) {
            programs.push_back({row->program});
            sums.emplace_back();
        }
        Program& p = programs[it->second];
        ++p.flows;
        (local.IsLocal(row->sourceAddress) ? p.sent : p.received) += row->octets;
        sums[it->second].Add(row, clock, p.rates);
    }
    for (std::size_t i = 0; i < programs.size(); ++i)
        programs[i].rates.peak = sums[i].Peak();
    // Program numbers are unique here, so the last comparison settles every tie, and equally busy
    // programs do not change places with the map's or the list's order.
    std::sort(programs.begin(), programs.end(), [](const Program& a, const Program& b) {
        if (a.rates.last2 != b.rates.last2)
            return a.rates.last2 > b.rates.last2;
        if (a.sent + a.received != b.sent + b.received)
            return a.sent + a.received > b.sent + b.received;
        return a.program < b.program;
    });
    return programs;
}
