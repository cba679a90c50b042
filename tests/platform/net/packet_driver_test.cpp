/*
 * Tests the packet driver calls, on capture files built in memory and on a live veth link in a
 * namespace of its own. The helpers build IP packets, wrap them in a link layer and write them as
 * pcap or pcapng; Replay opens such a file as an adapter, receives into one buffer, and Walk
 * splits that buffer into records. Most packets carry a tag in their last byte, which shows which
 * ones came through and in what order. The live tests need the fixture's veth pair, and use
 * time-outs and bounded loops so that a lost packet ends in a failed check and not in a hang.
 */
#include "platform/kernel/modules.h"
#include "platform/net/packet32.h"
#include "tests/support/capture_file.h"
#include "tests/support/netns_fixture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Link-layer numbers as a capture file's header states them. They decide how the frames of that
// file are read.
constexpr int kEthernet = 1, kTokenRing = 6, kRaw = 101, kNull = 0, kLoop = 108, kCooked = 113,
              kCooked2 = 276, kIpv4 = 228, kWifi = 105;

using TempFolder = test_support::TempDir;

// Writes the low byte first whatever the host's byte order: 60 becomes 3C 00 00 00.
void Put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The argument must not be b itself, because growing b would change what is being copied. The
// check for empty input keeps a possible null pointer away from memcpy.
void Append(Bytes& b, const Bytes& more) {
    std::size_t at = b.size();
    b.resize(at + more.size());
    if (!more.empty())
        std::memcpy(b.data() + at, more.data(), more.size());
}

// A UDP packet from 10.0.0.1 to 10.0.0.2 whose last payload byte is `tag`.
Bytes Ipv4(std::uint8_t tag, std::size_t payload = 20) {
    // 20 bytes of IPv4 header and 8 of UDP: the default payload gives 48 bytes. The ports are
    // 0x0401, which is 1025, and 53, and both checksums stay zero. The tag goes into the last
    // byte, so the payload needs at least one byte or the tag would overwrite the header.
    std::size_t total = 28 + payload;
    const std::uint8_t header[28] = {0x45,
                                     0,
                                     static_cast<std::uint8_t>(total >> 8),
                                     static_cast<std::uint8_t>(total),
                                     0,
                                     0,
                                     0,
                                     0,
                                     64,
                                     17,
                                     0,
                                     0,
                                     10,
                                     0,
                                     0,
                                     1,
                                     10,
                                     0,
                                     0,
                                     2,
                                     0x04,
                                     0x01,
                                     0,
                                     53,
                                     static_cast<std::uint8_t>((8 + payload) >> 8),
                                     static_cast<std::uint8_t>(8 + payload),
                                     0,
                                     0};
    Bytes p(total, 0xAB);
    std::memcpy(p.data(), header, sizeof header);
    p[total - 1] = tag;
    return p;
}

Bytes EthernetOf(const Bytes& ip) {
    // Destination, source, then the type 0x0800 for IPv4. The source ending in 1 is what the
    // link-layer test looks for in bytes 6 to 11.
    const std::uint8_t header[14] = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x08, 0x00};
    Bytes f(sizeof header + ip.size());
    std::memcpy(f.data(), header, sizeof header);
    std::memcpy(f.data() + sizeof header, ip.data(), ip.size());
    return f;
}

// The defaults let a test give only the bytes. The time and the wire length matter just to the
// tests that check or change them.
struct Packet {
    Bytes data;
    std::uint32_t sec = 1700000000, usec = 250;
    std::uint32_t wireLength = 0; // 0: the captured length
};

Bytes CaptureOf(test_support::CaptureFormat format, int linkType, const std::vector<Packet>& packets) {
    Bytes b;
    test_support::AppendCaptureHeader(b, format, static_cast<std::uint32_t>(linkType), 262144);
    // The time is passed as microseconds in 64 bits. The seconds are widened before the
    // multiplication, since 1700000000 * 1000000 is far beyond 32 bits.
    for (auto& p : packets)
        test_support::AppendCaptureRecord(b, format, p.data.data(), static_cast<std::uint32_t>(p.data.size()),
                                          std::uint64_t{p.sec} * 1000000 + p.usec, p.wireLength);
    return b;
}

Bytes PcapFile(int linkType, const std::vector<Packet>& packets) {
    return CaptureOf(test_support::CaptureFormat::Pcap, linkType, packets);
}

Bytes PcapngFile(int linkType, const std::vector<Packet>& packets) {
    return CaptureOf(test_support::CaptureFormat::PcapNg, linkType, packets);
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One record taken out of a receive buffer. The frame is a copy, so it outlives the next receive
// into that buffer; the offset is where the record began.
struct Record {
    bpf_hdr header;
    Bytes frame;
    std::size_t offset;
};

// Walks a receive buffer as a capture loop does, checking that every record stays inside it.
std::vector<Record> Walk(const PACKET& packet) {
    std::vector<Record> out;
    auto* base = static_cast<const std::uint8_t*>(packet.Buffer);
    std::size_t at = 0;
    while (at < packet.ulBytesReceived) {
        EXPECT_LE(at + sizeof(bpf_hdr), packet.ulBytesReceived);
        Record r{};
        // Copied out rather than read in place, so the buffer's alignment does not matter.
        std::memcpy(&r.header, base + at, sizeof r.header);
        EXPECT_EQ(r.header.bh_hdrlen, 20);
        EXPECT_LE(at + r.header.bh_hdrlen + r.header.bh_caplen, packet.ulBytesReceived);
        r.frame.assign(base + at + r.header.bh_hdrlen, base + at + r.header.bh_hdrlen + r.header.bh_caplen);
        r.offset = at;
        out.push_back(std::move(r));
        // The next record starts at the next multiple of four: 20 + 62 = 82 moves on by 84. After
        // the last record this may step past the received length, which ends the loop as well.
        at += Packet_WORDALIGN(r.header.bh_hdrlen + r.header.bh_caplen);
    }
    return out;
}

// Owns an adapter opened on a capture file, a packet and the buffer behind it. The constructor
// does not check the open, so a test asserts adapter() before it receives.
class Replay {
public:
    explicit Replay(const std::string& path, UINT bufferSize = 1 << 20) : buffer_(bufferSize) {
        std::string name = "file:" + path;
        adapter_ = PacketOpenAdapter(name.data());
        packet_ = PacketAllocatePacket();
        // The packet refers to the memory of buffer_, so that vector must not be resized
        // afterwards. It is destroyed only after the destructor has freed the packet.
        PacketInitPacket(packet_, buffer_.data(), bufferSize);
    }
    ~Replay() {
        PacketFreePacket(packet_);
        PacketCloseAdapter(adapter_);
    }
    LPADAPTER adapter() const { return adapter_; }
    const PACKET& packet() const { return *packet_; }
    std::vector<Record> Receive() {
        EXPECT_TRUE(PacketReceivePacket(adapter_, packet_, TRUE));
        return Walk(*packet_);
    }
    // Every record until the end of the capture.
    std::vector<Record> All() {
        std::vector<Record> all;
        // The end is reported only after a receive that found nothing, so the last round normally
        // adds no record. The limit of 1000 stops a replay that never reports its end.
        for (int i = 0; i < 1000 && !PacketIsEndOfCapture(adapter_); ++i)
            for (auto& r : Receive())
                all.push_back(std::move(r));
        EXPECT_TRUE(PacketIsEndOfCapture(adapter_));
        return all;
    }

private:
    std::vector<std::uint8_t> buffer_;
    LPADAPTER adapter_ = nullptr;
    LPPACKET packet_ = nullptr;
};

TEST(PacketDriverModule, ExportsTheDriverOperationsThroughTheModuleTable) {
    // The module must be in the table before LoadLibraryA can find it.
    platform::RegisterPacketDriverModule();
    HMODULE module = LoadLibraryA("packet.dll");
    ASSERT_NE(module, 0u);
    for (const char* name :
         {"PacketOpenAdapter", "PacketCloseAdapter", "PacketSetHwFilter", "PacketSetBuff",
          "PacketSetReadTimeout", "PacketGetNetType", "PacketAllocatePacket", "PacketFreePacket",
          "PacketInitPacket", "PacketReceivePacket", "PacketGetAdapterNames", "PacketIsEndOfCapture",
          "PacketGetReplayFault", "PacketGetStats", "PacketSetFilter", "PacketCheckFilter",
          "PacketSetReplayRealtime"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    // Calls through the address that was looked up, to show that the table holds a working routine
    // and not just a name.
    auto open = reinterpret_cast<LPADAPTER (*)(PCHAR)>(GetProcAddress(module, "PacketOpenAdapter"));
    char empty[] = "";
    SetLastError(0);
    EXPECT_EQ(open(empty), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FreeLibrary(module));
}

// Every link layer arrives as a 14-byte Ethernet header followed by the network packet.
TEST(PacketDriver, EveryLinkLayerIsHandedOverBehindAnEthernetHeader) {
    const Bytes ip = Ipv4(7);
    // Twelve bytes of addresses, the tag type 0x8100 with tag 5, then 0x0800. The expected frame
    // has a 14-byte header, so the four tag bytes have to be taken out.
    Bytes vlan = {2, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0x81, 0x00, 0x00, 0x05, 0x08, 0x00};
    Append(vlan, ip);
    // The cooked header is 16 bytes, with the sender's address at byte 6 and the protocol at the
    // end. The second version has 20 bytes, with the protocol first and the address at byte 12.
    // Both must yield the source address ending in 9.
    Bytes cooked = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 9, 0, 0, 0x08, 0x00};
    Append(cooked, ip);
    Bytes cooked2 = {0x08, 0x00, 0, 0, 0, 0, 0, 3, 0, 1, 0, 6, 2, 0, 0, 0, 0, 9, 0, 0};
    Append(cooked2, ip);
    // This link layer puts a four-byte address family in the byte order of the capturing machine
    // before the packet. The value 2 has to be recognised in either order.
    Bytes nullLittle = {2, 0, 0, 0};
    Append(nullLittle, ip);
    Bytes nullBig = {0, 0, 0, 2};
    Append(nullBig, ip);
    Bytes loop = {0, 0, 0, 2};
    Append(loop, ip);
    Bytes ring(22, 0); // access and frame control, addresses, LLC/SNAP: passed on untouched
    Append(ring, ip);
    struct Case {
        const char* name;
        int linkType;
        Bytes frame;
        UINT medium;
        Bytes source; // expected source address of a made-up header
    } cases[] = {
        {"ethernet", kEthernet, EthernetOf(ip), NdisMedium802_3, {2, 0, 0, 0, 0, 1}},
        {"vlan tag", kEthernet, vlan, NdisMedium802_3, {2, 0, 0, 0, 0, 1}},
        {"cooked", kCooked, cooked, NdisMedium802_3, {2, 0, 0, 0, 0, 9}},
        {"cooked v2", kCooked2, cooked2, NdisMedium802_3, {2, 0, 0, 0, 0, 9}},
        {"raw ip", kRaw, ip, NdisMedium802_3, {0, 0, 0, 0, 0, 0}},
        {"ipv4", kIpv4, ip, NdisMedium802_3, {0, 0, 0, 0, 0, 0}},
        {"null, little-endian family", kNull, nullLittle, NdisMedium802_3, {0, 0, 0, 0, 0, 0}},
        {"null, big-endian family", kNull, nullBig, NdisMedium802_3, {0, 0, 0, 0, 0, 0}},
        {"loop", kLoop, loop, NdisMedium802_3, {0, 0, 0, 0, 0, 0}},
    };
    TempFolder folder;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.File("capture.pcap");
        WriteFile(path, PcapFile(c.linkType, {{c.frame}}));
        Replay replay(path);
        ASSERT_NE(replay.adapter(), nullptr) << GetLastError();
        EXPECT_NE(replay.adapter()->hFile, INVALID_HANDLE_VALUE);
        NetType type{};
        ASSERT_TRUE(PacketGetNetType(replay.adapter(), &type));
        EXPECT_EQ(type.LinkType, c.medium);
        auto records = replay.All();
        ASSERT_EQ(records.size(), 1u);
        const Bytes& f = records[0].frame;
        ASSERT_EQ(f.size(), 14 + ip.size());
        // Link layers without addresses get a made-up header whose source is all zeros. In the
        // others the source must survive the rewriting.
        EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), c.source);
        EXPECT_EQ(f[12], 0x08);
        EXPECT_EQ(f[13], 0x00);
        EXPECT_EQ(Bytes(f.begin() + 14, f.end()), ip);
        // The length reported is that of the frame handed over, 14 + 48 = 62, and not that of the
        // frame in the file, which for the VLAN case was 66.
        EXPECT_EQ(records[0].header.bh_datalen, f.size());
        EXPECT_EQ(records[0].header.bh_tstamp.tv_sec, 1700000000);
        EXPECT_EQ(records[0].header.bh_tstamp.tv_usec, 250);
    }
    {
        SCOPED_TRACE("token ring");
        std::string path = folder.File("ring.pcap");
        // Token ring keeps its own medium and gets no Ethernet header, so all 22 + 48 bytes must
        // come back as they were.
        WriteFile(path, PcapFile(kTokenRing, {{ring}}));
        Replay replay(path);
        ASSERT_NE(replay.adapter(), nullptr);
        NetType type{};
        ASSERT_TRUE(PacketGetNetType(replay.adapter(), &type));
        EXPECT_EQ(type.LinkType, NdisMedium802_5);
        auto records = replay.All();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].frame, ring);
    }
}

TEST(PacketDriver, PcapngRecordsFollowEachOtherAlignedToFourBytes) {
    TempFolder folder;
    Bytes first = EthernetOf(Ipv4(1, 20)); // 62 bytes: the next record is 84 bytes on
    ASSERT_EQ(first.size(), 62u);
    Packet a{first, 10, 999999};
    Packet b{EthernetOf(Ipv4(2, 21)), 11, 5};
    b.wireLength = 1500; // captured short of the wire length
    Packet c{EthernetOf(Ipv4(3, 22)), 12, 6};
    std::string path = folder.File("capture.pcapng");
    WriteFile(path, PcapngFile(kEthernet, {a, b, c}));
    Replay replay(path);
    ASSERT_NE(replay.adapter(), nullptr) << GetLastError();
    auto records = replay.Receive();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].offset, 0u);
    EXPECT_EQ(records[1].offset, 84u);
    // The second frame has 63 bytes, and 20 + 63 = 83 is rounded up to 84, so the third record
    // starts at 168.
    EXPECT_EQ(records[2].offset, 84u + Packet_WORDALIGN(20 + 63));
    EXPECT_EQ(records[0].frame, a.data);
    EXPECT_EQ(records[0].header.bh_tstamp.tv_sec, 10);
    EXPECT_EQ(records[0].header.bh_tstamp.tv_usec, 999999);
    // The captured length is what follows the header in the buffer, 63 bytes; the data length is
    // what was on the wire. A reader must step by the first, since the second would lead past the
    // record.
    EXPECT_EQ(records[1].header.bh_caplen, b.data.size());
    EXPECT_EQ(records[1].header.bh_datalen, 1500u);
    EXPECT_EQ(records[2].frame, c.data);
    EXPECT_FALSE(PacketIsEndOfCapture(replay.adapter()));
    // The end shows only after a receive that found nothing more.
    EXPECT_TRUE(replay.Receive().empty());
    EXPECT_TRUE(PacketIsEndOfCapture(replay.adapter()));
    EXPECT_TRUE(replay.Receive().empty());
}

// A full buffer keeps the frame that did not fit for the next receive; nothing is lost or repeated.
TEST(PacketDriver, AFullBufferLeavesTheRestForTheNextReceive) {
    TempFolder folder;
    std::vector<Packet> packets;
    // Payloads of 40 to 89 bytes make frames of 82 to 131, so record sizes vary and buffers fill
    // up at different places.
    for (std::uint8_t i = 0; i < 50; ++i)
        packets.push_back({EthernetOf(Ipv4(i, 40 + i))});
    std::string path = folder.File("many.pcap");
    WriteFile(path, PcapFile(kEthernet, packets));
    // With 24 bytes only four bytes of each frame fit. With 150 there is room for 130, so just the
    // last frame, 131 bytes long, is cut. The larger sizes hold several whole records at once.
    for (UINT size : {24u, 150u, 301u, 1000u, 4096u}) {
        SCOPED_TRACE(size);
        Replay replay(path, size);
        ASSERT_NE(replay.adapter(), nullptr);
        std::vector<Record> all;
        // Even at one record for each receive, 50 records and the closing empty receive stay far
        // below 500.
        for (int i = 0; i < 500 && !PacketIsEndOfCapture(replay.adapter()); ++i) {
            auto records = replay.Receive();
            EXPECT_LE(replay.packet().ulBytesReceived, size);
            for (auto& r : records)
                all.push_back(std::move(r));
        }
        ASSERT_EQ(all.size(), packets.size());
        // A replay drops nothing; every record read was handed over, also those carried to a next receive.
        bpf_stat stats{};
        ASSERT_TRUE(PacketGetStats(replay.adapter(), &stats));
        EXPECT_EQ(stats.bs_recv, packets.size());
        EXPECT_EQ(stats.bs_capt, packets.size());
        EXPECT_EQ(stats.bs_drop, 0u);
        EXPECT_EQ(stats.ps_ifdrop, 0u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Bytes& want = packets[i].data;
            // A frame bigger than the whole buffer comes cut to fit, with its real length beside it.
            std::size_t fits = std::min<std::size_t>(want.size(), size - 20);
            EXPECT_EQ(all[i].frame, Bytes(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(fits)));
            EXPECT_EQ(all[i].header.bh_datalen, want.size());
        }
    }
}

// A damaged file ends the replay with the records before the damage, and says what was wrong and where; a
// file that ends inside its last record is such a file too.
TEST(PacketDriver, ADamagedCaptureEndsWithItsLastWholeRecordAndSaysWhy) {
    TempFolder folder;
    std::vector<Packet> packets = {{EthernetOf(Ipv4(1))}, {EthernetOf(Ipv4(2))}, {EthernetOf(Ipv4(3))}};
    std::vector<Packet> two(packets.begin(), packets.begin() + 2);
    // A pcap record header of seconds, microseconds, captured length and wire length. The captured
    // length claims far more than the file holds, although real data follows.
    Bytes hugeRecord;
    for (std::uint32_t v : {1700000000u, 0u, 0xFFFFFFFFu, 60u})
        Put32(hugeRecord, v);
    Append(hugeRecord, packets[2].data);
    // A pcapng block states its own total length, and the type and length fields alone take eight
    // bytes, so a length of 4 is impossible.
    Bytes shortBlock;
    for (std::uint32_t v : {6u, 4u, 0u, 0u, 0u})
        Put32(shortBlock, v);
    // A second interface of another link type, and a packet on it.
    Bytes otherLink = PcapngFile(kRaw, {{Ipv4(3)}});
    // Drops the section header at the front. What remains, an interface and a packet, continues
    // the section of the file it is appended to instead of starting a new one.
    otherLink.erase(otherLink.begin(), otherLink.begin() + 28);
    struct Case {
        const char* name;
        Bytes file;
        std::size_t whole;
    };
    auto cut = [](Bytes b) {
        // Each frame has 62 bytes, so taking 30 off the end damages the last record and leaves the
        // two before it whole.
        b.resize(b.size() - 30);
        return b;
    };
    auto concat = [](Bytes a, const Bytes& b) {
        Append(a, b);
        return a;
    };
    // The number is how many records come before the damage. In the last case the first interface
    // has no packets, so the very first packet already has the wrong link type and nothing is
    // handed over.
    const Case cases[] = {
        {"pcap cut inside its last record", cut(PcapFile(kEthernet, packets)), 2},
        {"pcapng cut inside its last block", cut(PcapngFile(kEthernet, packets)), 2},
        {"pcap captured length 0xFFFFFFFF", concat(PcapFile(kEthernet, two), hugeRecord), 2},
        {"pcapng block of length 4", concat(PcapngFile(kEthernet, two), shortBlock), 2},
        {"pcapng with a second link type", concat(PcapngFile(kEthernet, two), otherLink), 2},
        {"pcapng whose second link type comes first", concat(PcapngFile(kEthernet, {}), otherLink), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = folder.File("damaged");
        WriteFile(path, c.file);
        Replay replay(path);
        // The damage lies behind a good file header, so the open itself must succeed; the fault
        // appears only while reading.
        ASSERT_NE(replay.adapter(), nullptr) << GetLastError();
        auto records = replay.All();
        ASSERT_EQ(records.size(), c.whole);
        for (std::size_t i = 0; i < c.whole; ++i)
            EXPECT_EQ(records[i].frame, packets[i].data);
        char text[300] = "";
        ASSERT_TRUE(PacketGetReplayFault(replay.adapter(), text, sizeof text));
        std::string expected = "the capture breaks off after " + std::to_string(c.whole) + " packets: ";
        EXPECT_EQ(std::string(text).substr(0, expected.size()), expected);
        EXPECT_GT(std::strlen(text), expected.size()); // the capture library's word on what was wrong
        // Twelve bytes take "the capture", eleven characters, and the nul. This second request
        // also shows that asking for the fault does not clear it.
        char small[12] = "";
        ASSERT_TRUE(PacketGetReplayFault(replay.adapter(), small, sizeof small));
        EXPECT_EQ(std::string(small), expected.substr(0, sizeof small - 1));
    }
    // A whole file, read to its end, and a live adapter have none.
    std::string path = folder.File("whole.pcapng");
    WriteFile(path, PcapngFile(kEthernet, packets));
    Replay replay(path);
    EXPECT_EQ(replay.All().size(), 3u);
    // When there is no fault the call returns false and must leave the caller's text as it was.
    char text[300] = "unchanged";
    EXPECT_FALSE(PacketGetReplayFault(replay.adapter(), text, sizeof text));
    EXPECT_STREQ(text, "unchanged");
    EXPECT_FALSE(PacketGetReplayFault(nullptr, text, sizeof text));
    bpf_stat stats{};
    SetLastError(0);
    EXPECT_FALSE(PacketGetStats(nullptr, &stats));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(PacketGetStats(replay.adapter(), nullptr));
}

TEST(PacketDriver, FailedOpensSayWhy) {
    TempFolder folder;
    WriteFile(folder.File("notes.txt"), Bytes(100, 'x'));
    WriteFile(folder.File("empty.pcap"), {});
    WriteFile(folder.File("wifi.pcap"), PcapFile(kWifi, {}));
    std::filesystem::create_directory(folder.File("dir"));
    // Each name fails for a reason of its own. A regular file used as a folder gives the path
    // error and not the file one, and the wifi file is well formed but has a link type that is not
    // taken. An interface name fails alike with and without the \Device\NPF_ prefix.
    struct Case {
        std::string name;
        DWORD error;
    } cases[] = {
        {"", ERROR_INVALID_PARAMETER},
        {"file:", ERROR_INVALID_PARAMETER},
        {"file:" + folder.File("missing.pcap"), ERROR_FILE_NOT_FOUND},
        {"file:" + folder.File("notes.txt/inside.pcap"), ERROR_PATH_NOT_FOUND},
        {"file:" + folder.File("notes.txt"), ERROR_BAD_FORMAT},
        {"file:" + folder.File("empty.pcap"), ERROR_BAD_FORMAT},
        {"file:" + folder.File("dir"), ERROR_ACCESS_DENIED},
        {"file:" + folder.File("wifi.pcap"), ERROR_NOT_SUPPORTED},
        {"nosuchif0", ERROR_BAD_UNIT},
        {"\\Device\\NPF_nosuchif0", ERROR_BAD_UNIT},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so a code left by the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(PacketOpenAdapter(c.name.data()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // A host explains every code the list of them holds.
        EXPECT_NE(std::find(std::begin(kPacketOpenErrors), std::end(kPacketOpenErrors), c.error),
                  std::end(kPacketOpenErrors));
    }
    EXPECT_EQ(PacketOpenAdapter(nullptr), nullptr);
}

TEST(PacketDriver, ReceivingNeedsRoomForARecordHeader) {
    TempFolder folder;
    std::string path = folder.File("one.pcap");
    WriteFile(path, PcapFile(kEthernet, {{EthernetOf(Ipv4(1))}}));
    Replay replay(path);
    ASSERT_NE(replay.adapter(), nullptr);
    LPPACKET small = PacketAllocatePacket();
    // One byte less than the 24 that suffice in the full-buffer test. The refusal must not use up
    // a record, which the replay afterwards confirms.
    char buffer[23];
    PacketInitPacket(small, buffer, sizeof buffer);
    EXPECT_FALSE(PacketReceivePacket(replay.adapter(), small, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    PacketFreePacket(small);
    EXPECT_EQ(replay.All().size(), 1u); // nothing was lost
}

// The adapters as (name, description).
std::vector<std::pair<std::string, std::string>> AdapterList() {
    // The first call has no buffer and only learns the size. The text it then fills holds the
    // names, each ended by a nul, an empty name that closes them, and the descriptions in the same
    // order.
    ULONG size = 0;
    EXPECT_FALSE(PacketGetAdapterNames(nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // The vector starts as zeros and has two bytes to spare, so the walk below also meets a nul
    // just behind the text.
    std::vector<char> names(size + 2);
    EXPECT_TRUE(PacketGetAdapterNames(names.data(), &size));
    std::vector<std::pair<std::string, std::string>> list;
    const char* p = names.data();
    for (; *p; p += std::strlen(p) + 1)
        list.emplace_back(p, "");
    // Steps over the empty name, so p stands on the first description.
    ++p;
    for (auto& entry : list) {
        entry.second = p;
        p += entry.second.size() + 1;
    }
    return list;
}

// Needs no namespace or special right: listing is enough, and a Linux system has a loopback
// interface named lo.
TEST(PacketDriver, AdapterNamesListTheInterfaces) {
    auto list = AdapterList();
    EXPECT_NE(std::find_if(list.begin(), list.end(), [](auto& a) { return a.first == "lo"; }), list.end());
}

class PacketDriverLive : public NamespaceTest {};

// What the capture library lists beside the interfaces (netfilter queues, D-Bus, Bluetooth) cannot be
// captured on; the list holds what an open takes, an interface that is down marked so.
TEST_F(PacketDriverLive, TheAdapterListOffersOnlyWhatCanBeOpened) {
    // An interface with no link layer address of its own, so that the list is checked with more
    // than Ethernet-like links.
    ASSERT_TRUE(pair().IpLocal("tuntap add tun0 mode tun"));
    ASSERT_TRUE(pair().IpLocal("link set tun0 up"));
    auto list = AdapterList();
    std::map<std::string, std::string> described(list.begin(), list.end());
    for (const char* name : {"lo", "veth0", "tun0", "any"})
        EXPECT_EQ(described.count(name), 1u) << name;
    for (auto& [name, description] : list) {
        SCOPED_TRACE(name);
        EXPECT_NE(description, "down");
        // The parameter is not const, so the map's key is cast to fit.
        LPADAPTER adapter = PacketOpenAdapter(const_cast<PCHAR>(name.c_str()));
        EXPECT_NE(adapter, nullptr) << GetLastError();
        PacketCloseAdapter(adapter);
    }
    for (const char* name : {"nflog", "nfqueue", "dbus-system", "dbus-session", "bluetooth-monitor"})
        EXPECT_EQ(described.count(name), 0u) << name;

    ASSERT_TRUE(pair().IpLocal("link set veth0 down"));
    // insert keeps the entry of a name already in the map, so without clearing it veth0 would
    // still have its earlier description.
    described.clear();
    for (auto& entry : AdapterList())
        described.insert(entry);
    EXPECT_EQ(described["veth0"], "down");
}

TEST(PacketDriver, CapturingWithoutTheRightIsRefused) {
    // Capabilities belong to a thread: drop the raw-socket one in a thread of our own.
    DWORD error = 0;
    std::thread([&] {
        // A user other than root is taken not to have the capability and goes straight to the
        // open. If root cannot drop it, error stays 0 and the check at the end fails.
        if (geteuid() == 0 && !test_support::DropCapability(test_support::kCapNetRaw))
            return;
        char name[] = "lo";
        LPADAPTER adapter = PacketOpenAdapter(name);
        error = adapter ? 0 : GetLastError();
        PacketCloseAdapter(adapter);
    }).join();
    EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(PacketDriverLive, SeesTheTrafficSentToItsInterface) {
    // Opened and set up as the capture needs, with the right to capture but not to administer the network.
    LPADAPTER adapter = nullptr;
    DWORD error = 0;
    bool setUp = false;
    // The right is dropped only in this thread, while the adapter goes on being used by the test's
    // own. The error is read here because the last error belongs to the thread that made the call.
    std::thread([&] {
        ASSERT_TRUE(test_support::DropCapability(test_support::kCapNetAdmin));
        char name[] = "veth0";
        adapter = PacketOpenAdapter(name);
        error = GetLastError();
        // The chain stops at the first setting that is refused, and a failed open leaves setUp
        // false.
        setUp = adapter && PacketSetHwFilter(adapter, NDIS_PACKET_TYPE_PROMISCUOUS) &&
                PacketSetBuff(adapter, 2097152) && PacketSetReadTimeout(adapter, 200);
    }).join();
    ASSERT_NE(adapter, nullptr) << error;
    EXPECT_TRUE(setUp);
    NetType type{};
    ASSERT_TRUE(PacketGetNetType(adapter, &type));
    EXPECT_EQ(type.LinkType, NdisMedium802_3);
    std::vector<std::uint8_t> buffer(1 << 20);
    LPPACKET packet = PacketAllocatePacket();
    PacketInitPacket(packet, buffer.data(), static_cast<UINT>(buffer.size()));

    // Nothing sent yet: a receive comes back empty after the read time-out.
    ASSERT_TRUE(PacketReceivePacket(adapter, packet, TRUE));

    int peer = pair().OpenPeerUdp();
    ASSERT_GE(peer, 0);
    const std::vector<std::uint8_t> payload = {'r', 'a', 'v', 'e', 'l', 'i', 'n', 'k'};
    int seen = 0;
    // Sends in the first three rounds only; the later ones give slow packets time to arrive. With
    // the 200 ms read time-out the loop lasts about eight seconds at most.
    for (int round = 0; round < 40 && seen < 3; ++round) {
        if (round < 3) {
            ASSERT_TRUE(test_support::SendUdp(peer, test_support::VethPair::kLocalAddress, 4000, payload));
        }
        ASSERT_TRUE(PacketReceivePacket(adapter, packet, TRUE));
        for (auto& r : Walk(*packet)) {
            const Bytes& f = r.frame;
            // The link also carries traffic of the kernel's own, so the frame is checked field by
            // field: type 0x0800, an IPv4 header without options, protocol 17 at byte 23. The
            // payload then starts at 14 + 20 + 8 = 42 and takes eight bytes. The size test comes
            // first, so no index passes the end.
            if (f.size() >= 14 + 28 + payload.size() && f[12] == 0x08 && f[13] == 0x00 && f[14] == 0x45 &&
                f[14 + 9] == 17 && Bytes(f.begin() + 42, f.begin() + 50) == payload)
                ++seen;
        }
    }
    test_support::CloseFd(peer);
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(PacketIsEndOfCapture(adapter));
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
}

// A receiver that does not keep up loses packets in the kernel: the counts say how many, and every packet
// taken is either handed over or counted as dropped.
TEST_F(PacketDriverLive, PacketsTheKernelDroppedAreCounted) {
    char name[] = "veth0";
    LPADAPTER adapter = PacketOpenAdapter(name);
    ASSERT_NE(adapter, nullptr) << GetLastError();
    // The smallest buffer the kernel gives the capture (one block of the socket's ring), and nobody reading.
    ASSERT_TRUE(PacketSetBuff(adapter, 4096));
    ASSERT_TRUE(PacketSetReadTimeout(adapter, 100));
    bpf_stat before{};
    ASSERT_TRUE(PacketGetStats(adapter, &before));
    // The received count is not checked here, because the link may already have carried a packet
    // of its own.
    EXPECT_EQ(before.bs_drop, 0u);
    EXPECT_EQ(before.bs_capt, 0u);

    int peer = pair().OpenPeerUdp();
    ASSERT_GE(peer, 0);
    // With no socket on the port the kernel would answer each packet with an ICMP error, which
    // would cross the same link and be counted too.
    int sink = test_support::OpenUdpHere(4000);
    ASSERT_GE(sink, 0);
    // Far more packets than the small buffer can keep while nobody reads it, so some must be
    // dropped.
    constexpr UINT kSent = 20000;
    const std::vector<std::uint8_t> payload(32, 'x');
    for (UINT i = 0; i < kSent; ++i)
        ASSERT_TRUE(test_support::SendUdp(peer, test_support::VethPair::kLocalAddress, 4000, payload));
    bpf_stat full{};
    ASSERT_TRUE(PacketGetStats(adapter, &full));
    EXPECT_GT(full.bs_drop, 0u);
    // The received count includes the dropped packets, so drops can never exceed it.
    EXPECT_LE(full.bs_drop, full.bs_recv);

    // What the ring kept is handed over; the kernel's counts stay as they were.
    std::vector<std::uint8_t> buffer(1 << 20);
    LPPACKET packet = PacketAllocatePacket();
    PacketInitPacket(packet, buffer.data(), static_cast<UINT>(buffer.size()));
    std::size_t records = 0;
    // Reads until a receive stays empty for the whole time-out, which means the ring has been
    // drained.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(PacketReceivePacket(adapter, packet, TRUE));
        if (packet->ulBytesReceived == 0)
            break;
        records += Walk(*packet).size();
    }
    bpf_stat after{};
    ASSERT_TRUE(PacketGetStats(adapter, &after));
    EXPECT_EQ(after.bs_capt, records);
    // Nothing handed over is dropped afterwards: a later drop is a packet that came later (the kernel may
    // still have been taking the last ones sent, or the link sent one of its own).
    EXPECT_LE(after.bs_drop - full.bs_drop, after.bs_recv - full.bs_recv);
    // Taken and not dropped is at least what was handed over (more when a stray packet of the link came
    // in after the last receive).
    EXPECT_GE(after.bs_recv - after.bs_drop, records);
    test_support::CloseFd(sink);
    test_support::CloseFd(peer);
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
}

// The kernel keeps what the filter does not match from the capture: neither handed over nor counted.
TEST_F(PacketDriverLive, AFilterIsAppliedInTheKernelAndKeptAcrossSettings) {
    char name[] = "veth0";
    LPADAPTER adapter = PacketOpenAdapter(name);
    ASSERT_NE(adapter, nullptr) << GetLastError();
    // Set before the buffer size on purpose of the check: the filter has to survive the settings
    // that follow it.
    ASSERT_TRUE(PacketSetFilter(adapter, "udp dst port 4001", nullptr, 0));
    // A new activation (another buffer) keeps the filter.
    ASSERT_TRUE(PacketSetBuff(adapter, 2097152));
    ASSERT_TRUE(PacketSetReadTimeout(adapter, 100));
    int peer = pair().OpenPeerUdp();
    ASSERT_GE(peer, 0);
    // Both ports have a receiver, so the kernel sends no ICMP errors back over the link.
    int sinks[] = {test_support::OpenUdpHere(4000), test_support::OpenUdpHere(4001)};
    const std::vector<std::uint8_t> payload(16, 'f');
    for (int i = 0; i < 10; ++i)
        for (std::uint16_t port : {4000, 4001})
            ASSERT_TRUE(test_support::SendUdp(peer, test_support::VethPair::kLocalAddress, port, payload));
    std::vector<std::uint8_t> buffer(1 << 20);
    LPPACKET packet = PacketAllocatePacket();
    PacketInitPacket(packet, buffer.data(), static_cast<UINT>(buffer.size()));
    std::map<int, int> ports;
    // The packets go out in pairs, port 4000 before 4001. Once ten for 4001 have come, any 4000
    // that had slipped through would have come before them, so stopping here hides nothing.
    for (int round = 0; round < 50 && ports[4001] < 10; ++round) {
        ASSERT_TRUE(PacketReceivePacket(adapter, packet, TRUE));
        // The destination port is at 14 + 20 + 2 = 36, high byte first: 0x0F and 0xA1 make 4001.
        for (auto& r : Walk(*packet))
            if (r.frame.size() >= 38 && r.frame[12] == 0x08 && r.frame[14 + 9] == 17)
                ++ports[r.frame[36] << 8 | r.frame[37]];
    }
    EXPECT_EQ(ports[4001], 10);
    EXPECT_EQ(ports[4000], 0);
    bpf_stat stats{};
    ASSERT_TRUE(PacketGetStats(adapter, &stats));
    EXPECT_EQ(stats.bs_recv, 10u) << "the kernel counts only what the filter takes";
    for (int fd : sinks)
        test_support::CloseFd(fd);
    test_support::CloseFd(peer);
    PacketFreePacket(packet);
    PacketCloseAdapter(adapter);
}

TEST_F(PacketDriverLive, AnInterfaceThatIsDownIsNotReady) {
    ASSERT_TRUE(pair().IpLocal("link set veth0 down"));
    char name[] = "veth0";
    // The interface exists, so the error must differ from the ERROR_BAD_UNIT that an unknown name
    // gives.
    SetLastError(0);
    EXPECT_EQ(PacketOpenAdapter(name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

// Each expression is compiled for the file's own link layer and decides which records a replay hands over.
TEST(PacketDriver, AReplayHandsOverWhatItsFilterMatches) {
    TempFolder folder;
    auto withPorts = [](std::uint8_t tag, std::uint16_t source, std::uint16_t destination,
                        std::uint8_t proto) {
        // The ports follow the 20-byte IPv4 header at the same place in TCP and UDP, so changing
        // the protocol byte is enough for a filter on ports. The rest of the packet stays as for
        // UDP.
        Bytes p = Ipv4(tag);
        p[9] = proto;
        p[20] = static_cast<std::uint8_t>(source >> 8);
        p[21] = static_cast<std::uint8_t>(source);
        p[22] = static_cast<std::uint8_t>(destination >> 8);
        p[23] = static_cast<std::uint8_t>(destination);
        return p;
    };
    const Bytes packets[] = {withPorts(1, 1025, 53, 17), withPorts(2, 53, 1025, 17),
                             withPorts(3, 40000, 443, 6), withPorts(4, 40000, 8080, 17)};
    // The same packets sit at different offsets in each of these link layers: 14, 0 and 16 bytes
    // in. A filter compiled for the wrong one would read the wrong fields.
    for (int linkType : {kEthernet, kRaw, kCooked}) {
        std::vector<Packet> records;
        for (const Bytes& ip : packets) {
            Bytes frame = ip;
            if (linkType == kEthernet)
                frame = EthernetOf(ip);
            if (linkType == kCooked) {
                frame = {0, 0, 0, 1, 0, 6, 2, 0, 0, 0, 0, 9, 0, 0, 0x08, 0x00};
                Append(frame, ip);
            }
            records.push_back({frame});
        }
        const std::string path = folder.File("f" + std::to_string(linkType) + ".pcap");
        WriteFile(path, PcapFile(linkType, records));
        struct Case {
            const char* expression;
            std::vector<std::uint8_t> tags; // of the records handed over, in order
        };
        const Case cases[] = {
            {"", {1, 2, 3, 4}},
            {"udp port 53", {1, 2}},
            {"not port 53", {3, 4}},
            {"tcp and dst port 443", {3}},
            {"host 10.0.0.2 and udp", {1, 2, 4}},
            {"ip6", {}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(linkType) + ": " + c.expression);
            // Opened afresh for each expression, since a replay that has reached its end has
            // nothing left to filter.
            Replay replay(path);
            ASSERT_NE(replay.adapter(), nullptr);
            ASSERT_TRUE(PacketSetFilter(replay.adapter(), c.expression, nullptr, 0));
            std::vector<std::uint8_t> tags;
            // The tag is the last byte of the packet and stays last whatever header is put in
            // front.
            for (const auto& r : replay.All())
                tags.push_back(r.frame.back());
            EXPECT_EQ(tags, c.tags);
            bpf_stat stats{};
            ASSERT_TRUE(PacketGetStats(replay.adapter(), &stats));
            EXPECT_EQ(stats.bs_capt, c.tags.size());
        }
    }
}

TEST(PacketDriver, AFilterThatDoesNotCompileIsRefusedWithLibpcapsWordAndTheOldOneStays) {
    TempFolder folder;
    const std::string path = folder.File("f.pcap");
    WriteFile(path, PcapFile(kEthernet, {{EthernetOf(Ipv4(1))}, {EthernetOf(Ipv4(2))}}));
    Replay replay(path);
    ASSERT_NE(replay.adapter(), nullptr);
    // A filter that neither packet matches. Had a refused expression cleared or replaced it, the
    // replay at the end would hand over packets.
    ASSERT_TRUE(PacketSetFilter(replay.adapter(), "ip6", nullptr, 0));
    for (const char* wrong : {"host and", "port 99999", "tcp port http-alt-nonexistent", "(((", "\x01"}) {
        char error[64];
        // Filled with x, so text that was not ended by a nul inside the buffer would show in its
        // length.
        std::memset(error, 'x', sizeof error);
        SetLastError(0);
        EXPECT_FALSE(PacketSetFilter(replay.adapter(), wrong, error, sizeof error)) << wrong;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        EXPECT_GT(std::strlen(error), 0u) << wrong;
        EXPECT_LT(std::strlen(error), sizeof error) << "cut to fit, with its nul";
    }
    EXPECT_TRUE(replay.All().empty()) << "the last good filter is still in force";
    // The check says the same without changing anything, for the adapter's link layer or Ethernet's.
    char error[256] = "";
    EXPECT_FALSE(PacketCheckFilter(replay.adapter(), "host and", error, sizeof error));
    EXPECT_NE(std::string(error).find("syntax error"), std::string::npos) << error;
    EXPECT_TRUE(PacketCheckFilter(replay.adapter(), "tcp port 443", nullptr, 0));
    // Without an adapter the expression is checked for Ethernet, where a hardware address makes
    // sense. Setting a filter, unlike checking one, does need an adapter.
    EXPECT_TRUE(PacketCheckFilter(nullptr, "ether host 02:00:00:00:00:01", nullptr, 0));
    EXPECT_FALSE(PacketSetFilter(nullptr, "ip", nullptr, 0));
}

// Paced by its capture times, a replay hands over what is due and waits for the rest as a live capture
// does: a record captured ten seconds after the first is not in the receives that come before then.
TEST(PacketDriver, APacedReplayHandsOverOnlyWhatIsDue) {
    TempFolder folder;
    const std::string path = folder.File("paced.pcap");
    std::vector<Packet> packets = {{EthernetOf(Ipv4(1))}, {EthernetOf(Ipv4(2))}, {EthernetOf(Ipv4(3))}};
    // The first two keep the same default time, so both are due as soon as a paced replay starts.
    packets[2].sec += 10; // ten seconds on
    WriteFile(path, PcapFile(kEthernet, packets));
    for (bool paced : {false, true}) {
        SCOPED_TRACE(paced ? "paced" : "at full speed");
        Replay replay(path);
        ASSERT_NE(replay.adapter(), nullptr);
        // The time-out lets a paced receive come back after about 100 ms instead of waiting out
        // the ten seconds.
        ASSERT_TRUE(PacketSetReadTimeout(replay.adapter(), 100));
        ASSERT_TRUE(PacketSetReplayRealtime(replay.adapter(), paced));
        std::vector<std::uint8_t> tags;
        for (const auto& r : replay.Receive())
            tags.push_back(r.frame.back());
        if (!paced) {
            EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 2, 3}));
            continue;
        }
        // The third record must be held back without being lost or taken for the end: the next
        // receive is empty, and the capture still does not count as finished.
        EXPECT_EQ(tags, (std::vector<std::uint8_t>{1, 2}));
        EXPECT_TRUE(replay.Receive().empty()) << "the third is not due for ten seconds";
        EXPECT_FALSE(PacketIsEndOfCapture(replay.adapter()));
    }
}

} // namespace
