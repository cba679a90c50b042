// libFuzzer target: any bytes, as an encoded name and as a whole watched datagram.
#include "accel/query_name.h"
#include "accel/watcher.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1600)
        return 0; // the worker's receive buffer
    // Exact-size copies, so that the address sanitizer catches a step past either end.
    std::unique_ptr<BYTE[]> input(new BYTE[size ? size : 1]);
    if (size > 0)
        std::memcpy(input.get(), data, size);
    std::unique_ptr<char[]> buffer(new char[kQueryNameSize]);
    auto& name = *reinterpret_cast<char(*)[kQueryNameSize]>(buffer.get());

    int result = DecodeQueryName(input.get(), static_cast<int>(size), name);
    if (std::memchr(name, '\0', kQueryNameSize) == nullptr)
        std::abort();
    // The label-by-label form must agree.
    std::unique_ptr<char[]> other(new char[kQueryNameSize]);
    auto& byLabel = *reinterpret_cast<char(*)[kQueryNameSize]>(other.get());
    if (DecodeQueryNameByLabel(input.get(), static_cast<int>(size), byLabel) != result ||
        std::strcmp(name, byLabel) != 0)
        std::abort();
    if (DecodeWatchedDatagram(input.get(), static_cast<int>(size), name) &&
        std::memchr(name, '\0', kQueryNameSize) == nullptr)
        std::abort();
    return 0;
}
