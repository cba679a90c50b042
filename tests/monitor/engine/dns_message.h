// DNS messages for the engine's tests: a response built record by record, names written whole or as
// compression pointers.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class DnsMessage {
public:
    // A response (or a query) with `questions` and `answers` counts as given; the records are added next.
    DnsMessage(std::uint16_t questions, std::uint16_t answers, bool response = true, int rcode = 0) {
        Put16(0x1234);
        Put16(static_cast<std::uint16_t>((response ? 0x8180 : 0x0100) | rcode));
        Put16(questions);
        Put16(answers);
        Put16(0);
        Put16(0);
    }

    std::size_t Size() const { return bytes.size(); }

    // A name written label by label; returns where it starts (for pointers to it).
    std::size_t Name(const std::string& name) {
        std::size_t at = bytes.size();
        std::size_t start = 0;
        while (start < name.size()) {
            std::size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            bytes.push_back(static_cast<std::uint8_t>(dot - start));
            for (std::size_t i = start; i < dot; ++i)
                bytes.push_back(static_cast<std::uint8_t>(name[i]));
            start = dot + 1;
        }
        bytes.push_back(0);
        return at;
    }
    void Pointer(std::size_t to) {
        bytes.push_back(static_cast<std::uint8_t>(0xC0 | to >> 8));
        bytes.push_back(static_cast<std::uint8_t>(to));
    }
    // The question: its name, type A, class IN; returns where the name starts.
    std::size_t Question(const std::string& name, std::uint16_t type = 1) {
        std::size_t at = Name(name);
        Put16(type);
        Put16(1);
        return at;
    }
    // A record's fixed fields after its owner name (written before by Name or Pointer).
    void Fields(std::uint16_t type, std::uint16_t rdlength, std::uint16_t cls = 1) {
        Put16(type);
        Put16(cls);
        Put16(0);
        Put16(60); // ttl
        Put16(rdlength);
    }
    void A(const char* address, std::uint16_t cls = 1) {
        Fields(1, 4, cls);
        std::uint8_t b[4];
        inet_pton(AF_INET, address, b);
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Aaaa(const char* address) {
        Fields(28, 16);
        std::uint8_t b[16];
        inet_pton(AF_INET6, address, b);
        bytes.insert(bytes.end(), b, b + 16);
    }
    // A CNAME whose target is written whole.
    void Cname(const std::string& target) {
        std::size_t lengthAt = bytes.size() + 8;
        Fields(5, 0);
        std::size_t start = bytes.size();
        Name(target);
        std::size_t length = bytes.size() - start;
        bytes[lengthAt] = static_cast<std::uint8_t>(length >> 8);
        bytes[lengthAt + 1] = static_cast<std::uint8_t>(length);
    }
    void Put16(std::uint16_t v) {
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }

    std::vector<std::uint8_t> bytes;
};

} // namespace test_support
