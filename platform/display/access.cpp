/*
 * Makes the secret a browser has to present and tests the texts of an HTTP request against the
 * display's own address, port and token. Each function works from its arguments alone and keeps
 * nothing between calls, so the order of the tests is up to the caller. Host is held against the
 * listening address and port, and Origin against that Host, so OriginAllowed says something about
 * the site just when HostAllowed has accepted the same Host.
 */
#include "platform/display/access.h"

#include <arpa/inet.h>
#include <sys/random.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace platform::display {

std::string NewToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        // getrandom may return fewer bytes than asked for, so each call goes on where the last one
        // stopped.
        ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0)
            throw std::runtime_error("no random source for the display token");
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool SameToken(const std::string& a, const std::string& b) {
    // An empty token matches nothing, not even another empty one.
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool IsLoopbackAddress(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool HostAllowed(const std::string& host, const std::string& listenAddress, int port) {
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string suffix(1, ':');
    suffix += std::to_string(port);
    // The colon is part of the suffix: for port 8080, "localhost:18080" ends in "18080" and is
    // refused. A bare ":8080" is refused too, so the name cut out below has at least one
    // character.
    if (lower.size() <= suffix.size() ||
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string name = lower.substr(0, lower.size() - suffix.size());
    if (name == "localhost")
        return true;
    if (listenAddress.find(':') != std::string::npos) // an IPv6 address goes in brackets
        return name.size() == listenAddress.size() + 2 && name.front() == '[' && name.back() == ']' &&
               name.compare(1, listenAddress.size(), listenAddress) == 0;
    return name == listenAddress;
}

bool OriginAllowed(const std::string& origin, const std::string& host) {
    return !host.empty() && origin == "http://" + host;
}

bool IsJsonMediaType(std::string_view contentType) {
    std::string_view type = contentType.substr(0, contentType.find(';'));
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!type.empty() && blank(type.front()))
        type.remove_prefix(1);
    while (!type.empty() && blank(type.back()))
        type.remove_suffix(1);
    constexpr std::string_view kJson = "application/json";
    // The sizes must agree before std::equal runs, because it reads kJson for as long as type
    // lasts.
    return type.size() == kJson.size() &&
           std::equal(type.begin(), type.end(), kJson.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Browsers share cookies between the ports of one host; the number in the name keeps two displays
// apart.
std::string CookieName(int port) {
    return "ravelink_display_" + std::to_string(port);
}

std::optional<std::string> CookieValue(const std::string& header, const std::string& name) {
    std::size_t pos = 0;
    while (pos < header.size()) {
        std::size_t end = header.find(';', pos);
        if (end == std::string::npos)
            end = header.size();
        std::string part = header.substr(pos, end - pos);
        std::size_t first = part.find_first_not_of(' ');
        if (first != std::string::npos) {
            part = part.substr(first);
            // The first "=" ends the name, so in "a=1; b=x=y" the value of b is "x=y".
            std::size_t eq = part.find('=');
            if (eq != std::string::npos && part.compare(0, eq, name) == 0 && eq == name.size())
                return part.substr(eq + 1);
        }
        pos = end + 1;
    }
    return std::nullopt;
}

} // namespace platform::display
