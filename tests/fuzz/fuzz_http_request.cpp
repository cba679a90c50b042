// Feeds arbitrary bytes to the display transport's request reader as one connection would bring them: once
// whole and once in pieces whose size the first byte picks. Both must read the same requests with the same
// bodies and end the same way, and the reader never keeps more than its limits.
#include "platform/display/http_server.h"
#include "platform/display/request_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace platform::display;
using State = RequestReader::State;

namespace {

// What a connection read from the bytes: each request's method, target and body, then how it ended.
std::vector<std::string> ReadAll(std::string_view bytes, std::size_t piece) {
    std::vector<std::string> seen;
    RequestReader reader;
    std::size_t pos = 0;
    std::string_view part;
    for (;;) {
        switch (reader.state()) {
        case State::HeadDone: {
            const RequestHead& head = reader.head();
            std::string_view target = head.target;
            HttpRequest req;
            std::size_t question = target.find('?');
            req.path = DecodePercent(target.substr(0, question), false);
            if (question != std::string_view::npos)
                req.query = std::string(target.substr(question + 1));
            (void)req.Param("token");
            seen.push_back(head.method + " " + head.target);
            reader.Continue();
            continue;
        }
        case State::Done:
            if (reader.body().size() > kMaxBodyBytes)
                std::abort();
            seen.push_back(reader.body());
            reader.Reset();
            continue;
        case State::Failed:
            seen.push_back("failed " + std::to_string(reader.status()));
            return seen;
        case State::Head:
        case State::Body:
            break;
        }
        if (part.empty()) {
            if (pos == bytes.size())
                return seen;
            part = bytes.substr(pos, piece);
            pos += part.size();
        }
        std::size_t used = reader.Feed(part);
        if (used > part.size() || reader.Held() > kMaxHeadBytes + kMaxBodyBytes)
            std::abort();
        part.remove_prefix(used);
        // It stops early only at the end of a head or a request, or at a fault.
        if ((reader.state() == State::Head || reader.state() == State::Body) && !part.empty())
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::size_t piece = data[0] % 64 + 1;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (ReadAll(bytes, bytes.size() + 1) != ReadAll(bytes, piece))
        std::abort();
    return 0;
}
