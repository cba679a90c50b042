#include "accel/query_name.h"
#include "accel/watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Exactly sized heap blocks, so that the address sanitizer sees any step past either bound.
struct Decoded {
    std::string text;
    int result;
};

Decoded Decode(const std::vector<BYTE>& input) {
    std::unique_ptr<BYTE[]> bytes(new BYTE[input.size() + (input.empty() ? 1 : 0)]);
    if (!input.empty())
        std::memcpy(bytes.get(), input.data(), input.size());
    std::unique_ptr<char[]> buffer(new char[kQueryNameSize]);
    std::memset(buffer.get(), 'Z', kQueryNameSize);
    auto& name = *reinterpret_cast<char(*)[kQueryNameSize]>(buffer.get());
    int result = DecodeQueryName(bytes.get(), static_cast<int>(input.size()), name);
    const void* end = std::memchr(name, '\0', kQueryNameSize);
    EXPECT_NE(end, nullptr) << "unterminated";
    return {end ? std::string(name) : std::string(), result};
}

std::vector<BYTE> Bytes(std::initializer_list<int> values) {
    std::vector<BYTE> v;
    for (int x : values)
        v.push_back(static_cast<BYTE>(x));
    return v;
}

struct DecodeCase {
    const char* what;
    std::vector<BYTE> input;
    std::string text;
    int result;
};

TEST(DecodeQueryName, TurnsLabelsIntoDottedText) {
    const DecodeCase cases[] = {
        {"two labels", Bytes({2, 'a', 'b', 3, 'c', 'd', 'e', 0}), "ab.cde", 8},
        {"three labels", Bytes({3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0}),
         "www.example.com", 17},
        {"root", Bytes({0, 3, 'a', 'b', 'c', 0}), "", 0},
        {"no bytes", {}, "", 0},
        {"bytes after the name are left", Bytes({1, 'a', 0, 5, 'z'}), "a", 3},
        {"pointer adds its dot", Bytes({3, 'a', 'b', 'c', 0xC0, 0}), "abc.", -58},
        {"pointer's second byte is a length", Bytes({1, 'x', 0xC0, 1, 'y', 0}), "x..y", -58},
        {"0xFF counts nothing", Bytes({1, 'x', 0xFF, 1, 'y', 0}), "x..y", 5},
        {"label bytes as they are", Bytes({3, 'a', '.', 0x01, 0}), std::string("a.\x01"), 5},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.input);
        EXPECT_EQ(d.text, c.text) << c.what;
        EXPECT_EQ(d.result, c.result) << c.what;
    }
}

TEST(DecodeQueryName, NameRunningPastTheInputKeepsWhatWasDecoded) {
    const DecodeCase cases[] = {
        {"no final zero", Bytes({3, 'a', 'b', 'c'}), "abc", 5},
        {"label past the end", Bytes({2, 'a', 'b', 5, 'c', 'd'}), "ab.cd", 10},
        {"length byte last", Bytes({2, 'a', 'b', 63}), "ab.", 68},
        {"lone pointer byte", Bytes({0xC0}), "", -62},
        {"pointer then a length with no bytes", Bytes({0xC0, 0x0C}), ".", -49},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.input);
        EXPECT_EQ(d.text, c.text) << c.what;
        EXPECT_EQ(d.result, c.result) << c.what;
    }
}

TEST(DecodeQueryName, NameLongerThanTheBufferIsCutAtItsLastByte) {
    struct Case {
        const char* what;
        std::vector<BYTE> input;
        std::string expectedStart;
    };
    auto labels = [](int count, int length) {
        std::vector<BYTE> v;
        for (int i = 0; i < count; ++i) {
            v.push_back(static_cast<BYTE>(length));
            v.insert(v.end(), length, static_cast<BYTE>('a' + i % 26));
        }
        v.push_back(0);
        return v;
    };
    const Case cases[] = {
        {"cut at a label's end", labels(20, 63), std::string(63, 'a') + "." + std::string(63, 'b')},
        {"cut inside a label", labels(30, 50), std::string(50, 'a') + "."},
        {"only dots", std::vector<BYTE>(3000, 0x80), std::string(1023, '.')},
        {"dots then a label",
         [] {
             std::vector<BYTE> v(1022, 0x80);
             const BYTE label[] = {5, 'x', 'y', 'z', 'w', 'v', 0};
             for (BYTE b : label)
                 v.push_back(static_cast<BYTE>(b));
             return v;
         }(),
         std::string(1022, '.') + "x"},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.input);
        EXPECT_EQ(d.text.size(), 1023u) << c.what;
        EXPECT_EQ(d.text.compare(0, c.expectedStart.size(), c.expectedStart), 0) << c.what;
    }
}

struct DatagramCase {
    const char* what;
    std::vector<BYTE> datagram;
    bool watched;
    std::string name;
};

// An IPv4 datagram with a 20-byte header, the two port words and then payload from offset 24.
std::vector<BYTE> Datagram(int sourcePort, int destinationPort, std::vector<BYTE> fromOffset24) {
    std::vector<BYTE> d(20, 0);
    d[0] = 0x45;
    d.push_back(static_cast<BYTE>(sourcePort >> 8));
    d.push_back(static_cast<BYTE>(sourcePort));
    d.push_back(static_cast<BYTE>(destinationPort >> 8));
    d.push_back(static_cast<BYTE>(destinationPort));
    d.insert(d.end(), fromOffset24.begin(), fromOffset24.end());
    return d;
}

std::vector<BYTE> UdpDnsPayload(std::vector<BYTE> name) {
    name.insert(name.begin(), 4 + 12, 0); // rest of the UDP header, then the DNS header
    return name;
}

TEST(DecodeWatchedDatagram, DecodesPacketsToOrFromPort53Only) {
    const auto abcde = Bytes({2, 'a', 'b', 3, 'c', 'd', 'e', 0});
    const DatagramCase cases[] = {
        {"query", Datagram(40000, 53, UdpDnsPayload(abcde)), true, "ab.cde"},
        {"reply", Datagram(53, 40000, UdpDnsPayload(abcde)), true, "ab.cde"},
        {"exactly 40 bytes", Datagram(40000, 53, std::vector<BYTE>(16, 0x07)), true, ""},
        {"exactly 24 bytes", Datagram(40000, 53, {}), true, ""},
        {"23 bytes",
         [] {
             auto d = Datagram(53, 53, {});
             d.pop_back();
             return d;
         }(),
         false, "keep"},
        {"other ports", Datagram(40000, 5353, UdpDnsPayload(abcde)), false, "keep"},
        {"53 in the wrong byte order", Datagram(0x3500, 0x3500, UdpDnsPayload(abcde)), false, "keep"},
        {"any protocol: whatever lies at 40", Datagram(53, 40000, UdpDnsPayload(Bytes({1, 'z', 0}))), true,
         "z"},
    };
    for (const auto& c : cases) {
        char name[kQueryNameSize] = "keep";
        EXPECT_EQ(DecodeWatchedDatagram(c.datagram.data(), static_cast<int>(c.datagram.size()), name),
                  c.watched)
            << c.what;
        EXPECT_EQ(std::string(name), c.name) << c.what;
    }
}

// An IPv6 datagram: the fixed header (next header `next`), `extensions` as given, the two port words and
// then the payload.
std::vector<BYTE> Datagram6(BYTE next, std::vector<BYTE> extensions, int sourcePort, int destinationPort,
                            std::vector<BYTE> afterPorts) {
    std::vector<BYTE> d(40, 0);
    d[0] = 0x60;
    d[6] = next;
    d[8] = 0xfd; // fd00::1 -> fd00::2
    d[23] = 1;
    d[24] = 0xfd;
    d[39] = 2;
    d.insert(d.end(), extensions.begin(), extensions.end());
    d.push_back(static_cast<BYTE>(sourcePort >> 8));
    d.push_back(static_cast<BYTE>(sourcePort));
    d.push_back(static_cast<BYTE>(destinationPort >> 8));
    d.push_back(static_cast<BYTE>(destinationPort));
    d.insert(d.end(), afterPorts.begin(), afterPorts.end());
    std::size_t payload = d.size() - 40;
    d[4] = static_cast<BYTE>(payload >> 8);
    d[5] = static_cast<BYTE>(payload);
    return d;
}

TEST(DecodeWatchedDatagram, Ipv6QueriesAsIpv4Ones) {
    const auto abcde = UdpDnsPayload(Bytes({2, 'a', 'b', 3, 'c', 'd', 'e', 0}));
    const std::vector<BYTE> hop = {17, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<BYTE> firstFragment = {17, 0, 0x00, 0x01, 0, 0, 0, 1};
    const std::vector<BYTE> laterFragment = {17, 0, 0x05, 0x00, 0, 0, 0, 1};
    const std::vector<BYTE> longHop = {17, 200, 0, 0, 0, 0, 0, 0}; // claims 1608 bytes
    const DatagramCase cases[] = {
        {"query", Datagram6(17, {}, 40000, 53, abcde), true, "ab.cde"},
        {"reply", Datagram6(17, {}, 53, 40000, abcde), true, "ab.cde"},
        {"behind a hop-by-hop header", Datagram6(0, hop, 40000, 53, abcde), true, "ab.cde"},
        {"first fragment", Datagram6(44, firstFragment, 40000, 53, abcde), true, "ab.cde"},
        {"later fragment", Datagram6(44, laterFragment, 40000, 53, abcde), false, "keep"},
        {"extension header past the end", Datagram6(0, longHop, 40000, 53, abcde), false, "keep"},
        {"other ports", Datagram6(17, {}, 40000, 5353, abcde), false, "keep"},
        {"ports and nothing after", Datagram6(17, {}, 40000, 53, {}), true, ""},
    };
    for (const auto& c : cases) {
        char name[kQueryNameSize] = "keep";
        std::unique_ptr<BYTE[]> exact(new BYTE[c.datagram.size()]);
        std::memcpy(exact.get(), c.datagram.data(), c.datagram.size());
        EXPECT_EQ(DecodeWatchedDatagram(exact.get(), static_cast<int>(c.datagram.size()), name), c.watched)
            << c.what;
        EXPECT_EQ(std::string(name), c.name) << c.what;
        // Every cut of it is read within its bytes.
        for (std::size_t size = 0; size < c.datagram.size(); ++size) {
            std::unique_ptr<BYTE[]> cut(new BYTE[size ? size : 1]);
            std::memcpy(cut.get(), c.datagram.data(), size);
            DecodeWatchedDatagram(cut.get(), static_cast<int>(size), name);
        }
    }

    // Switched off, an IPv6 datagram is read as the IPv4 rules read any: ports at 20 and 22 (here address
    // bytes), so the query is not seen.
    SetWatchIpv6(false);
    char name[kQueryNameSize] = "keep";
    auto query = Datagram6(17, {}, 40000, 53, abcde);
    EXPECT_FALSE(DecodeWatchedDatagram(query.data(), static_cast<int>(query.size()), name));
    SetWatchIpv6(true);
}

} // namespace
