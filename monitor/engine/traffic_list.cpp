/*
 * Keeps a table of flows, one TrafficRow per pair of ends and protocol, and mirrors it in a list
 * view. A packet goes through Process, which filters, counts and logs it, then finds its row by
 * hash or adds one. m_rows follows the order of the list's items, m_index finds the same records
 * by key, and the items point to them, so a row must leave all three together. BeginBuffer and
 * EndBuffer bracket a run of packets that share one clock reading and one redraw. RefreshRows ages
 * and removes rows; ExportRow passes on what a row has gathered.
 */
#include "monitor/engine/traffic_list.h"

#include "monitor/config/protocol_names.h"
#include "platform/comctl/commctrl.h"
#include "platform/user/user.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_set>

namespace {

// Single writer (the capture thread); others only read.
void Add(std::atomic<DWORD>& counter, DWORD amount) {
    // A plain load and store instead of a locked addition: enough for one writer, but a second one
    // would lose amounts.
    counter.store(counter.load(std::memory_order_relaxed) + amount, std::memory_order_relaxed);
}

// Unsigned decimal without separators, into a buffer of at least 11 characters.
char* FormatUnsigned(char* out, DWORD value) {
    char digits[10];
    int n = 0;
    // Digits come out lowest first and are turned round below; the loop runs at least once so that
    // 0 prints as 0. The largest value, 4294967295, fills all ten places.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (n)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}

// "All packets: %u     Total bytes: %u" without a format string: it is written for every packet.
void WriteCounterText(char* out, DWORD packets, DWORD bytes) {
    static constexpr char kPackets[] = "All packets: ";
    static constexpr char kBytes[] = "     Total bytes: ";
    std::memcpy(out, kPackets, sizeof kPackets - 1);
    out = FormatUnsigned(out + sizeof kPackets - 1, packets);
    std::memcpy(out, kBytes, sizeof kBytes - 1);
    FormatUnsigned(out + sizeof kBytes - 1, bytes);
}

// Swaps the two bytes: port 80 arrives as 0x5000 on a little-endian machine and comes out as
// 0x0050.
WORD HostOrder(WORD networkOrder) {
    return static_cast<WORD>(networkOrder >> 8 | networkOrder << 8);
}

} // namespace

// KeyHash and FlowTag must both come through here, since a tag worked out from packet bytes is
// used to find a row stored under its key. The first destination half is rotated so that an IPv4
// flow and its reply don't give the same address mix; ports, protocol and family take separate
// bits of b.
std::uint64_t CTrafficList::HashFlow(std::uint64_t s0, std::uint64_t s1, std::uint64_t d0, std::uint64_t d1,
                                     WORD sourcePort, WORD destinationPort, BYTE protocol, BYTE family) {
    std::uint64_t a =
        s0 ^ (d0 << 32 | d0 >> 32) ^ (s1 * 0xD6E8FEB86659FD93ull) ^ (d1 * 0xFF51AFD7ED558CCDull);
    std::uint64_t b = (static_cast<std::uint64_t>(sourcePort) << 24) |
                      (static_cast<std::uint64_t>(destinationPort) << 8) | protocol |
                      static_cast<std::uint64_t>(family) << 40;
    std::uint64_t x = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 29);
}

// For this to agree with FlowTag, which fills only the low 32 bits for IPv4, the bytes of an IPv4
// address after the first four must be zero.
std::size_t CTrafficList::KeyHash::operator()(const FlowKey& k) const {
    std::uint64_t s0, s1, d0, d1;
    std::memcpy(&s0, k.sourceAddress.bytes, 8);
    std::memcpy(&s1, k.sourceAddress.bytes + 8, 8);
    std::memcpy(&d0, k.destinationAddress.bytes, 8);
    std::memcpy(&d1, k.destinationAddress.bytes + 8, 8);
    return static_cast<std::size_t>(
        HashFlow(s0, s1, d0, d1, k.sourcePort, k.destinationPort, k.protocol, k.sourceAddress.family));
}

std::uint32_t CTrafficList::FlowTag(const IpPacket& packet) {
    std::uint64_t s0 = 0, s1 = 0, d0 = 0, d1 = 0;
    BYTE family = NetAddress::kIpv4;
    if (packet.IsIpv6()) {
        std::memcpy(&s0, packet.data + 8, 8);
        std::memcpy(&s1, packet.data + 16, 8);
        std::memcpy(&d0, packet.data + 24, 8);
        std::memcpy(&d1, packet.data + 32, 8);
        family = NetAddress::kIpv6;
    } else {
        s0 = packet.SourceAddress();
        d0 = packet.DestinationAddress();
    }
    // The index keeps the hash's low 32 bits (FlowIndex::Tag).
    return static_cast<std::uint32_t>(HashFlow(s0, s1, d0, d1, packet.SourcePortRaw(),
                                               packet.DestinationPortRaw(), packet.Protocol(), family));
}

CTrafficList::CTrafficList(CSettings& settings, CNSCashe& names, CServicesParser& services)
    : m_settings(settings), m_names(names), m_services(services) {
    CompleteProtocolNames();
    m_text[0] = '\0';
}

CTrafficList::~CTrafficList() {
    BindBytesColumn(nullptr); // the model may outlive the rows its Bytes cells are read from
    for (TrafficRow* row : m_rows)
        delete row;
}

void CTrafficList::SetWindows(HWND listView, HWND counterWindow) {
    m_listView = listView;
    m_counterWindow = counterWindow;
    BindBytesColumn(platform::ListViewOf(listView));
}

void CTrafficList::BindBytesColumn(std::shared_ptr<platform::ListViewModel> model) {
    if (m_listModel)
        m_listModel->SetTextSource(-1, nullptr);
    m_listModel = std::move(model);
    if (!m_listModel)
        return;
    // A row's item data is its record, which goes only after its item: a reader on another thread finds it
    // whole while the model's lock keeps the item there.
    m_listModel->SetTextSource(kBytesColumn, [](LPARAM param, char* out, std::size_t size) -> std::size_t {
        auto* row = reinterpret_cast<TrafficRow*>(param);
        if (!row) // an item put there by other hands than this table's
            return 0;
        char text[11];
        std::size_t n = static_cast<std::size_t>(FormatUnsigned(text, BytesOf(*row)) - text);
        n = n < size ? n : size;
        std::memcpy(out, text, n);
        return n;
    });
}

// Within a buffer the tick taken by BeginBuffer stands for its packets, which spares a clock call
// per packet.
DWORD CTrafficList::Now() const {
    if (m_inBuffer)
        return m_bufferTick;
    return m_tick ? m_tick() : ::GetTickCount();
}

void CTrafficList::BeginBuffer() {
    m_bufferTick = m_tick ? m_tick() : ::GetTickCount();
    m_inBuffer = true;
}

void CTrafficList::EndBuffer() {
    m_inBuffer = false;
    if (m_packetTime != m_clockMark) { // the rates' clock runs on from the buffer's last packet
        m_clockMark = m_packetTime;
        m_clockTick = m_bufferTick;
    }
    if (m_bytesChanged) {
        m_bytesChanged = false;
        m_listModel->TextsChanged(kBytesColumn);
    }
    if (m_counterPending) {
        m_counterPending = false;
        ShowCounter();
    }
}

// m_text is also SetNumber's scratch space; the message is sent, not posted, so the window has
// dealt with the text before it is overwritten.
void CTrafficList::ShowCounter() {
    WriteCounterText(m_text, packetCounter.load(std::memory_order_relaxed),
                     byteCounter.load(std::memory_order_relaxed));
    ::SendMessageA(m_counterWindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_text));
}

// The lengths count a 20-byte IPv4 header without options: 28 is 20 + 8, 40 is 20 + 20. For other
// protocols 0 makes the whole packet count as payload.
DWORD CTrafficList::HeaderLength(BYTE protocol) {
    switch (protocol) {
    case 2:  // IGMP
    case 17: // UDP
        return 28;
    case 4: // IP in IP
        return 20;
    case 6: // TCP
        return 40;
    default:
        return 0;
    }
}

void CTrafficList::ProcessPacket(const BYTE* ipHeader, DWORD captured) {
    Process(ipHeader, captured, nullptr);
}

void CTrafficList::ProcessPacket(const BYTE* ipHeader, DWORD captured, const Ahead& ahead) {
    Process(ipHeader, captured, &ahead);
}

void CTrafficList::Process(const BYTE* ipHeader, DWORD captured, const Ahead* ahead) {
    IpPacket packet{ipHeader, captured};
    const bool takeIpv6 = ipv6.load(std::memory_order_relaxed);
    if (!ParseTaken(packet, takeIpv6))
        return;
    BYTE protocol = packet.Protocol();
    if ((protocol == 6 && m_settings.filtertcp) || (protocol == 17 && m_settings.filterudp) ||
        (protocol == 1 && m_settings.filtericmp) ||
        (protocol == 58 && packet.IsIpv6() && m_settings.filtericmp))
        return;
    DWORD h = HeaderLength(protocol, packet.transport);
    DWORD n = packet.TotalLength();
    // A packet without payload ends here, before it is counted, logged or listed. With n = 60 and
    // h = 40 byteCounter grows by 20, but the row by the full 60.
    if (h >= n)
        return;

    Add(packetCounter, 1);
    Add(byteCounter, n - h);
    if (m_inBuffer)
        m_counterPending = true;
    else
        ShowCounter();

    m_key = KeyOf(packet);

    if (log.IsOpen())
        log.LogPacket(packet, n, h);

    // A DNS response: its answers name addresses before the program connects to them.
    if (protocol == 17 && dnsNames.load(std::memory_order_relaxed) && !packet.laterFragment &&
        packet.SourcePort() == 53 && m_names.ResolveEnabled()) {
        DWORD at = packet.transport + 8;
        DWORD end = n < captured ? n : captured; // the UDP payload within the packet and the capture
        // Guards the unsigned difference when the capture ends within the headers; the 8 added
        // above is the UDP header.
        if (end > at)
            answers.Learn(ipHeader + at, end - at);
    }

    // FindRow's answer, taken from the record the index holds rather than through m_rows[row] (one memory
    // load fewer per packet in a big table).
    // The hash worked out ahead from the same bytes, unless they are read otherwise now (IPv6 switched).
    std::uint32_t tag =
        ahead && ahead->valid && ahead->ipv6 == takeIpv6 ? ahead->tag : decltype(m_index)::Tag(m_key);
    TrafficRow* record = m_index.Find(m_key, tag);
    if (!record) {
        if (m_programFilter) // a flow known to be another program's is left out of the table
            if (auto it = m_ownerOf.find(m_key); it != m_ownerOf.end() && it->second != m_programFilter)
                return;
        AddRow(n);
        return;
    }
    // Stored atomically because the list model's reader may take the total on another thread; the
    // plain read is enough, as this thread is the writer.
    std::atomic_ref<DWORD>(record->total).store(record->total + n, std::memory_order_relaxed);
    record->lastSeen = Now();
    // Equal counts mean that everything so far has been exported, so this packet opens the next
    // record's time span. The test must come before the count goes up.
    if (record->packets == record->exportedPackets)
        record->startTime = m_packetTime;
    ++record->packets;
    record->octets += n;
    record->lastTime = m_packetTime;
    if (m_keepRates)
        record->rates.Add(n, m_packetTime);
    // Without a model the cell text is written per packet. With one, the model asks for the text
    // itself, so a change is only announced, once per buffer if one is open.
    if (!m_listModel)
        SetNumber(record->index, kBytesColumn, record->total);
    else if (m_inBuffer)
        m_bytesChanged = true;
    else
        m_listModel->TextsChanged(kBytesColumn);
}

CTrafficList::FlowKey CTrafficList::KeyOf(const IpPacket& packet) {
    return {packet.Source(), packet.Destination(), packet.SourcePortRaw(), packet.DestinationPortRaw(),
            packet.Protocol()};
}

bool CTrafficList::ParseTaken(IpPacket& packet, bool takeIpv6) {
    // captured is tested first because data[0] may not be there. With IPv6 switched off, a packet
    // of version 6 falls to the length test like the others, which is why Ahead records the
    // switch.
    if (packet.captured && (packet.data[0] >> 4) == 6 && takeIpv6)
        return packet.ParseIpv6();
    return packet.captured >= IpPacket::kHeaderSize;
}

// The first of two steps ahead of Process: this one works out the tag and prefetches the index
// slot, FetchRow then the row. Done for several packets in turn, the memory loads can overlap.
void CTrafficList::FetchSlot(const BYTE* ipHeader, DWORD captured, Ahead* ahead) const {
    IpPacket packet{ipHeader, captured};
    ahead->ipv6 = ipv6.load(std::memory_order_relaxed);
    ahead->valid = ParseTaken(packet, ahead->ipv6);
    if (!ahead->valid)
        return;
    ahead->tag = FlowTag(packet);
    m_index.Prefetch(ahead->tag);
}

void CTrafficList::FetchRow(const Ahead& ahead) const {
    if (!ahead.valid)
        return;
    if (const TrafficRow* row = m_index.Likely(ahead.tag)) {
        // Every cache line the row spans: a packet writes its counts in the middle of it too.
        const char* at = reinterpret_cast<const char*>(row);
        for (std::size_t offset = 0; offset < sizeof(TrafficRow); offset += 64)
            decltype(m_index)::Touch(at + offset);
        // A row need not start on a line boundary. One of 100 bytes that starts 40 bytes into a
        // line is touched at 40 and 104, and its last byte, at 139, lies in a third line.
        decltype(m_index)::Touch(at + sizeof(TrafficRow) - 1);
    }
}

CTrafficList::FlowKey CTrafficList::KeyOf(const TrafficRow* row) {
    return {row->sourceAddress, row->destinationAddress, row->sourcePort, row->destinationPort,
            row->protocol};
}

void CTrafficList::CounterText(char (&out)[kTextSize]) const {
    WriteCounterText(out, packetCounter.load(std::memory_order_relaxed),
                     byteCounter.load(std::memory_order_relaxed));
}

int CTrafficList::FindRow() const {
    const TrafficRow* row = m_index.Find(m_key);
    return row ? row->index : -1;
}

void CTrafficList::AddRow(DWORD n) {
    DWORD now = Now();
    // The values are positional and must follow the order of TrafficRow's fields.
    auto* record = new TrafficRow{m_key.sourceAddress,
                                  m_key.destinationAddress,
                                  m_key.sourcePort,
                                  m_key.destinationPort,
                                  m_key.protocol,
                                  now,
                                  now,
                                  n,
                                  0,
                                  -1};
    record->octets = n;
    record->packets = 1;
    record->startTime = record->lastTime = m_packetTime;
    if (m_keepRates)
        record->rates.Add(n, m_packetTime);
    int before = static_cast<int>(m_rows.size());

    LVITEMA item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = before;
    item.iSubItem = 0;
    item.pszText = const_cast<char*>(AddressText(record->sourceAddress));
    item.lParam = reinterpret_cast<LPARAM>(record);
    // Without a list view there is nothing to insert into (a send to no window answers 0, like index 0).
    int at = m_listView ? static_cast<int>(
                              ::SendMessageA(m_listView, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)))
                        : -1;
    // An answer outside 0 to before means no item was made, so the record, which neither m_rows
    // nor m_index holds yet, can be freed here.
    if (at < 0 || at > before) {
        delete record; // counted and logged, but not tabled
        return;
    }
    m_rows.insert(m_rows.begin() + at, record);
    // The list may place the item before others; those move down one, and their index has to
    // follow or later cell writes hit the wrong row.
    for (std::size_t i = static_cast<std::size_t>(at); i < m_rows.size(); ++i)
        m_rows[i]->index = static_cast<int>(i);
    m_index.Insert(m_key, record);

    SetCell(at, 2, AddressText(record->destinationAddress));
    SetCell(at, 4, GetProtocolName(record->protocol));
    if (!m_listModel)
        SetNumber(at, kBytesColumn, n);
    if (const char* name = m_services.FindService(HostOrder(record->sourcePort), record->protocol))
        SetCell(at, 1, name);
    else
        SetNumber(at, 1, HostOrder(record->sourcePort));
    if (const char* name = m_services.FindService(HostOrder(record->destinationPort), record->protocol))
        SetCell(at, 3, name);
    else
        SetNumber(at, 3, HostOrder(record->destinationPort));

    if (programs.load(std::memory_order_relaxed)) {
        // An entry with program 0 is an answer too: the flow isn't asked about again here, but by
        // AskMissedOwnersAgain.
        if (auto it = m_ownerOf.find(m_key); it != m_ownerOf.end()) {
            record->program = it->second;
            SetOwnerCell(record);
        } else if (m_key.protocol == 6 || m_key.protocol == 17) {
            owners.Ask(m_key); // queued only: the lookup runs on the owners' thread
        }
    }

    if (before == 0)
        ::InvalidateRect(m_listView, nullptr, TRUE);
}

void CTrafficList::SetOwnerCell(const TrafficRow* row) {
    if (m_programColumn)
        SetCell(row->index, kProgramColumn, row->program ? ProgramName(row->program).c_str() : "");
}

bool CTrafficList::ShowOwners() {
    std::vector<SocketOwner> answered = owners.TakeAnswers();
    bool added = false;
    if (m_ownerOf.size() > (1u << 20))
        m_ownerOf.clear(); // bounded: flows asked again after this cost one more lookup each
    for (const SocketOwner& a : answered) {
        std::uint32_t program = 0;
        if (a.pid) {
            std::string text = a.name + " (" + std::to_string(a.pid) + ")";
            // Numbers start at 1, since 0 stands for no program, so number k is at k - 1 in
            // m_programNames. A known text keeps its number, and emplace then adds nothing.
            auto [it, isNew] =
                m_programNumbers.emplace(text, static_cast<std::uint32_t>(m_programNames.size() + 1));
            if (isNew) {
                m_programNames.push_back(text);
                added = true;
            }
            program = it->second;
            m_ownerMisses.erase(a.flow);
        } else if (auto miss = m_ownerMisses.find(a.flow); miss != m_ownerMisses.end()) {
            // A flow without an owner is tried again at refreshes until kOwnerLookups answers have
            // come back empty; then it leaves the retry list but keeps its 0 in m_ownerOf.
            if (++miss->second >= kOwnerLookups)
                m_ownerMisses.erase(miss);
        } else if (m_ownerMisses.size() < kMostOwnerMisses) {
            m_ownerMisses.emplace(a.flow, 1);
        }
        m_ownerOf[a.flow] = program;
        if (TrafficRow* row = m_index.Find(a.flow)) {
            row->program = program;
            SetOwnerCell(row);
        }
    }
    if (m_programFilter && !answered.empty())
        SetProgramFilter(m_programFilter);
    return added;
}

void CTrafficList::AskMissedOwnersAgain() {
    for (auto it = m_ownerMisses.begin(); it != m_ownerMisses.end();) {
        if (!m_index.Find(it->first)) { // its row went
            it = m_ownerMisses.erase(it);
            continue;
        }
        owners.Ask(it->first);
        ++it;
    }
}

void CTrafficList::AskOwnersOfAllRows() {
    for (TrafficRow* row : m_rows) {
        FlowKey key = KeyOf(row);
        if (auto it = m_ownerOf.find(key); it != m_ownerOf.end()) {
            row->program = it->second;
            SetOwnerCell(row);
        } else if (row->protocol == 6 || row->protocol == 17) {
            owners.Ask(key);
        }
    }
}

void CTrafficList::SetProgramFilter(std::uint32_t program) {
    m_programFilter = program;
    if (!program)
        return;
    // Rows of another program go, and rows answered without one; rows still being looked up stay until
    // their answer comes.
    DeleteRowsWhere([&](const TrafficRow* row) {
        if (row->program)
            return row->program != program;
        return m_ownerOf.count(KeyOf(row)) != 0;
    });
}

void CTrafficList::DeleteRowsWhere(const std::function<bool(const TrafficRow*)>& gone) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        TrafficRow* row = m_rows[i];
        // kept is both the next free place in m_rows and the item's present index in the list, as
        // rows deleted earlier have already left it. With A, B, C and B going, B is deleted at 1
        // and C is then at 1 too.
        int at = static_cast<int>(kept);
        if (gone(row)) {
            ExportRow(row, FlowEndReason::ForcedEnd);
            ::SendMessageA(m_listView, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
            // Last, because Forget frees the record that ExportRow reads and that the item points
            // to until it is deleted.
            Forget(row);
            continue;
        }
        m_rows[kept++] = row;
        row->index = at;
    }
    m_rows.resize(kept);
}

const char* CTrafficList::AddressText(const NetAddress& address) {
    if (dnsNames.load(std::memory_order_relaxed) && m_names.ResolveEnabled())
        if (const char* name = answers.Find(address))
            return name;
    return m_names.Resolve(address);
}

void CTrafficList::ShowLookedUpNames() {
    std::vector<NetAddress> looked = m_names.TakeLookedUp();
    if (looked.empty() || !m_names.ResolveEnabled())
        return;
    std::unordered_set<NetAddress, NetAddressHash> named(looked.begin(), looked.end());
    for (const TrafficRow* row : m_rows) {
        if (named.count(row->sourceAddress))
            SetCell(row->index, 0, AddressText(row->sourceAddress));
        if (named.count(row->destinationAddress))
            SetCell(row->index, 2, AddressText(row->destinationAddress));
    }
}

void CTrafficList::SetCell(int row, int column, const char* text) const {
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = const_cast<char*>(text);
    ::SendMessageA(m_listView, LVM_SETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void CTrafficList::SetNumber(int row, int column, DWORD value) {
    FormatUnsigned(m_text, value);
    SetCell(row, column, m_text);
}

void CTrafficList::Forget(TrafficRow* row) {
    // Copied before the row is freed. The caller must take the row out of m_rows and the list
    // itself.
    FlowKey key = KeyOf(row);
    m_index.Erase(key);
    // A flow that comes back is asked about again (its ports may be another program's by then), unless
    // the program filter is to keep it out.
    if (!m_programFilter && !m_ownerOf.empty())
        m_ownerOf.erase(key);
    delete row;
}

void CTrafficList::RequestProtocolDelete(BYTE protocol) {
    // One bit per protocol in four words: 17 is bit 17 of word 0, 132 is bit 4 of word 2.
    // RefreshRows carries the requests out, so callers don't touch the rows.
    m_deleteRequests[protocol / 64].fetch_or(std::uint64_t{1} << (protocol % 64));
}

void CTrafficList::RefreshRows() {
    // exchange takes a word's requests in one step, so one that arrives later waits for the next
    // refresh instead of being lost; bits & (bits - 1) drops the lowest set bit.
    for (int word = 0; word < 4; ++word)
        for (std::uint64_t bits = m_deleteRequests[word].exchange(0); bits; bits &= bits - 1)
            DeleteProtocolRows(static_cast<BYTE>(word * 64 + __builtin_ctzll(bits)));
    DWORD idle = m_settings.idlemilliseconds;
    std::size_t kept = 0;
    // Rows that go are deleted where they stand; the rows after them move up, as in the list view.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        TrafficRow* row = m_rows[i];
        int at = static_cast<int>(kept);
        // The unsigned difference holds across a wrap of the tick: from 0xFFFFFF00 to 0x100 is
        // 0x200, or 512 ms.
        if (Now() - row->lastSeen > idle) {
            ExportRow(row, FlowEndReason::Idle);
            ::SendMessageA(m_listView, LVM_DELETEITEM, static_cast<WPARAM>(at), 0);
            Forget(row);
            continue;
        }
        m_rows[kept++] = row;
        row->index = at;
        // Must come before totalAtLastRefresh is renewed, or the difference would be 0.
        SetNumber(at, 6, row->total - row->totalAtLastRefresh);
        row->totalAtLastRefresh = row->total;
        if (row->lastSeen > row->firstSeen) {
            // Whole seconds: 11000 bytes over 5500 ms show as 11000 / 5 = 2200. Under one second
            // the cell is left as it was, which also avoids dividing by 0.
            DWORD seconds = (row->lastSeen - row->firstSeen) / 1000;
            if (seconds != 0)
                SetNumber(at, 7, row->total / seconds);
        }
    }
    m_rows.resize(kept);
    if (m_sink)
        m_sink->Flush(); // a record waits for a full message at most until the next refresh
    if (programs.load(std::memory_order_relaxed) && !m_ownerMisses.empty())
        AskMissedOwnersAgain();

    DWORD t = Now();
    DWORD start = captureStartTime.load(std::memory_order_relaxed);
    DWORD bytes = byteCounter.load(std::memory_order_relaxed);
    DWORD rate = 0;
    if (t > start) {
        DWORD seconds = (t - start) / 1000;
        rate = seconds ? bytes / seconds : 0;
    }
    overallRate.store(rate, std::memory_order_relaxed);
    overallDelta.store(bytes - bytesAtLastRefresh.load(std::memory_order_relaxed), std::memory_order_relaxed);
    bytesAtLastRefresh.store(bytes, std::memory_order_relaxed);
    refreshRequest = 0;
}

void CTrafficList::ClearRows() {
    // Rows are exported while their records still exist, and the sink is flushed before the table
    // is emptied.
    for (TrafficRow* row : m_rows)
        ExportRow(row, FlowEndReason::ForcedEnd);
    if (m_sink)
        m_sink->Flush();
    ::SendMessageA(m_listView, LVM_DELETEALLITEMS, 0, 0); // before the records the items point to
    for (TrafficRow* row : m_rows)
        delete row;
    m_packetTime = 0; // the next capture's clock starts with its own packets
    m_nextSweep = 0;
    m_clockMark = 0;
    m_rows.clear();
    m_index.Clear();
    m_ownerOf.clear();
    m_ownerMisses.clear();
}

void CTrafficList::DeleteProtocolRows(BYTE protocol) {
    DeleteRowsWhere([protocol](const TrafficRow* row) { return row->protocol == protocol; });
}

void CTrafficList::SweepFlows() {
    // The sweep runs on packet time, not the system tick, and exports without removing rows, so a
    // flow that goes on starts a new record in the same row.
    m_nextSweep = m_packetTime + 1000;
    std::uint64_t idle = m_settings.idlemilliseconds;
    for (TrafficRow* row : m_rows) {
        if (row->packets == row->exportedPackets)
            continue;
        // Idle is tested first, so a flow that meets both limits ends as idle. An m_activeTimeout
        // of 0 switches the second test off.
        if (m_packetTime - row->lastTime > idle)
            ExportRow(row, FlowEndReason::Idle);
        else if (m_activeTimeout && m_packetTime - row->startTime >= m_activeTimeout)
            ExportRow(row, FlowEndReason::Active);
    }
}

void CTrafficList::ExportRow(TrafficRow* row, FlowEndReason reason) {
    // Equal counts mean nothing new since the last record, so a flow swept as idle and deleted
    // later isn't exported twice.
    if (!m_sink || row->packets == row->exportedPackets)
        return;
    FlowRecord r;
    r.family = row->sourceAddress.family;
    std::memcpy(r.source, row->sourceAddress.bytes, sizeof r.source);
    std::memcpy(r.destination, row->destinationAddress.bytes, sizeof r.destination);
    r.sourcePort = HostOrder(row->sourcePort);
    r.destinationPort = HostOrder(row->destinationPort);
    r.protocol = row->protocol;
    // Records carry what was added since the last one: with 5000 octets seen and 3000 exported,
    // this one says 2000. Setting the exported counts below makes the next packet in Process start
    // a new span.
    r.octets = row->octets - row->exportedOctets;
    r.packets = row->packets - row->exportedPackets;
    r.startMs = row->startTime;
    r.endMs = row->lastTime;
    r.reason = reason;
    row->exportedOctets = row->octets;
    row->exportedPackets = row->packets;
    m_sink->Export(r);
}
