// Feeds arbitrary bytes to the services file reader, as one line and as a whole file, and checks that the
// index answers what the list order says.
#include "monitor/config/services_parser.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct ScratchFile {
    std::string path = "/tmp/fuzz_services_" + std::to_string(getpid());
    ~ScratchFile() { unlink(path.c_str()); }
};

void CheckIndexAgainstList(CServicesParser& table) {
    table.SetLookupEnabled(1);
    for (const CServicesParser::Entry* e = table.First(); e; e = e->next) {
        const CServicesParser::Entry* first = table.First();
        while (first->port != e->port || first->protocol != e->protocol)
            first = first->next;
        if (table.FindService(e->port, e->protocol) != first->name)
            std::abort();
        if (e->port == 0 || (e->protocol != 6 && e->protocol != 17 && e->protocol != 1))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string line(reinterpret_cast<const char*>(data), size);
    CServicesParser one("");
    one.ParseLine(line.c_str());
    CheckIndexAgainstList(one);

    static ScratchFile scratch;
    if (std::FILE* f = std::fopen(scratch.path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CServicesParser file(scratch.path.c_str());
    CheckIndexAgainstList(file);
    return 0;
}
