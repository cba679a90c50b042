// libFuzzer target: any bytes as a run of DNS responses (each a 2-byte length and the message), into the
// names table with its smallest bounds so that the entries', names' and waiting rings all come round.
// The first byte says how often the table is asked. Checks every name's text, and that the newest
// answer of a message is what the table gives for its address once asked.
#include "monitor/engine/dns_answers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void CheckText(const char* name, std::size_t length) {
    if (length > dns::kLongestText || std::strlen(name) != length)
        std::abort();
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] >= 'A' && name[i] <= 'Z')
            std::abort(); // names are lower case
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    unsigned askEvery = data[0] % 8 + 1;
    ++data;
    --size;
    dns::AnswerNames names(16, 0, 0);
    for (unsigned message = 1; size >= 2; ++message) {
        std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 2);
        // An exact copy, so that any read past the message is caught.
        std::unique_ptr<BYTE[]> copy(new BYTE[length ? length : 1]);
        std::memcpy(copy.get(), data + 2, length);
        data += 2 + length;
        size -= 2 + length;

        std::vector<dns::Answer> answers = dns::DecodeResponse(copy.get(), length);
        for (const dns::Answer& a : answers)
            CheckText(a.name.c_str(), a.name.size());
        names.Learn(copy.get(), length);
        copy.reset(); // the table keeps its own copy
        if (message % askEvery == 0 && !answers.empty()) {
            const char* found = names.Find(answers.back().address);
            if (!found || answers.back().name != found)
                std::abort();
        }
    }
    for (const dns::Answer& a : names.Entries())
        CheckText(a.name.c_str(), a.name.size());
    if (names.Size() > names.Capacity())
        std::abort();
    return 0;
}
