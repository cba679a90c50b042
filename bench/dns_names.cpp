/*
 * Builds repeatable pseudo-random host names and turns them into DNS wire bytes. Names produces
 * each name as a list of labels, Encode flattens such a list, and Query puts a header before
 * Encode's bytes and the question's type and class after them. Nothing is kept between calls.
 */
#include "bench/dns_names.h"

namespace benchdata {

std::vector<std::vector<std::string>> Names(int count) {
    static const char* const hosts[] = {"www", "api", "cdn-3", "mail", "tracker", "img", "dl", "update"};
    static const char* const domains[] = {"example",    "ravelink", "video-provider", "search",
                                          "peer-index", "news",     "static",         "download-mirror"};
    static const char* const tops[] = {"com", "net", "org", "de", "co.uk", "io"};
    std::vector<std::vector<std::string>> names;
    std::uint32_t x = 12345;
    // The 32-bit state wraps on overflow; the upper bits are returned because the low bits of such
    // a generator repeat after few steps. An added or removed draw changes the names that follow.
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> labels = {hosts[next() % 8]};
        if (next() % 3 == 0)
            labels.push_back("edge" + std::to_string(next() % 50));
        labels.push_back(std::string(domains[next() % 8]) + std::to_string(next() % 100));
        std::string top = tops[next() % 6];
        // A label cannot hold the separating dot, so "co.uk" becomes "co" and "uk".
        if (auto dot = top.find('.'); dot != std::string::npos) {
            labels.push_back(top.substr(0, dot));
            labels.push_back(top.substr(dot + 1));
        } else {
            labels.push_back(top);
        }
        names.push_back(std::move(labels));
    }
    return names;
}

std::vector<std::uint8_t> Encode(const std::vector<std::string>& labels) {
    std::vector<std::uint8_t> out;
    for (const auto& label : labels) {
        // Labels must have 1 to 63 bytes: a zero length would end the name early. {"www", "com"}
        // gives 3 www 3 com 0.
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return out;
}

std::vector<std::uint8_t> Query(std::uint16_t id, const std::vector<std::string>& labels) {
    // Big-endian id, the recursion-desired flag, and a question count of 1.
    std::vector<std::uint8_t> m = {
        static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id), 1, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto name = Encode(labels);
    m.insert(m.end(), name.begin(), name.end());
    m.insert(m.end(), {0, 1, 0, 1});
    return m;
}

} // namespace benchdata
