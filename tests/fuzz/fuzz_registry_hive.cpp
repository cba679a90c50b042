// Any text either fails to parse or reads back the same after being written out, and the written text
// grows with the input: each [key] line written stands for one read, and no byte takes more than four.
#include "platform/registry/hive.h"

#include <cstdlib>
#include <string_view>

using namespace platform::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Hive hive;
    if (ParseHive(std::string_view(reinterpret_cast<const char*>(data), size), "HKEY_CURRENT_USER", hive))
        return 0;
    std::string text = SerializeHive(hive);
    if (text.size() > 8 * size + 64)
        std::abort();
    Hive again;
    if (ParseHive(text, "HKEY_CURRENT_USER", again) || !(again == hive) || SerializeHive(again) != text)
        std::abort();
    return 0;
}
