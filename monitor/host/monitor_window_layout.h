// The monitor's window, private to its two files: where its controls stand and the names of the graph's
// curves.
#pragma once

#include <string>
#include <vector>

namespace monitor_window {

inline constexpr int kClientWidth = 780;
inline constexpr int kClientHeight = 600;
inline constexpr int kExportTop = 172; // the "Export flows to" line between the settings and the list
inline constexpr int kFilterTop = 198; // the capture filter's line under it
inline constexpr int kViewTop = 224;   // the views' line: rates, pairs, programs
inline constexpr int kListTop = 250;
inline constexpr int kBottomLines = 56; // counter, rate and state lines under the list
inline constexpr int kGraphHeight = 116;
inline constexpr int kRateColumnWidth = 70;
inline constexpr int kBelow = kClientHeight - kBottomLines; // the first line under the list
inline constexpr int kGraphTop = kBelow - 4 - kGraphHeight;
inline constexpr int kListHeight = kGraphTop - 4 - kListTop;

inline const std::vector<std::string> kTotalSeries = {"In", "Out"};
inline const std::vector<std::string> kSelectedSeries = {"In", "Out", "Selected in", "Selected out"};

} // namespace monitor_window
