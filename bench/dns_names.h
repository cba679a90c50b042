// Realistic DNS question names for the benchmarks, the same in every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchdata {

// Labels of count names such as www.example12.com, cdn-3.static.video-provider.net.
std::vector<std::vector<std::string>> Names(int count);
// Label-encoded form of a name, final zero included.
std::vector<std::uint8_t> Encode(const std::vector<std::string>& labels);
// A DNS query message for the name.
std::vector<std::uint8_t> Query(std::uint16_t id, const std::vector<std::string>& labels);

} // namespace benchdata
