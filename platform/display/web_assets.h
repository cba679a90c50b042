// The desktop page's own files, compiled into the program.
#pragma once

#include <string_view>
#include <vector>

namespace platform::display {

struct WebAsset {
    std::string_view path; // "/desktop.js"
    std::string_view bytes;
};
const std::vector<WebAsset>& WebAssets();

} // namespace platform::display
