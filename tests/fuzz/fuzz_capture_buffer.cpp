// Feeds arbitrary bytes to the capture's record walker and the traffic table, with the packet log on: as a
// receive buffer of capture records, and as one IP packet. The first byte picks the link header length,
// the log type and the filters; IPv6 is taken. Checks that the table and its list view agree afterwards.
#include "monitor/engine/capture_records.h"
#include "monitor/engine/traffic_list.h"
#include "platform/comctl/commctrl.h"
#include "platform/user/user.h"
#include "tests/support/traffic_host.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// The table with its packet log on, into a file of this process's own.
struct Host : test_support::TrafficHost {
    Host() {
        table.log.SetPath(logPath.c_str());
        table.log.sizeLimit = 1 << 20;
    }
    ~Host() { unlink(logPath.c_str()); }

    std::string logPath = "/tmp/fuzz_capture_buffer_" + std::to_string(getpid()) + ".log";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Host host;
    if (size == 0)
        return 0;
    std::uint8_t flags = data[0];
    ++data;
    --size;
    CTrafficList& table = host.table;
    host.settings.filtertcp = flags & 0x10;
    host.settings.filterudp = flags & 0x20;
    host.settings.filtericmp = flags & 0x40;
    table.log.logType = flags & 0x07;
    table.ipv6 = true;
    table.log.logging = 1;
    table.log.OpenLog("w+");

    // An exact copy, so that any read past the end is caught.
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size ? size : 1]);
    std::memcpy(buffer.get(), data, size);
    DWORD link = flags & 0x08 ? 22 : 14;
    capture_records::Walk(buffer.get(), static_cast<DWORD>(size), link, true,
                          [&](const BYTE* ip, DWORD captured) { table.ProcessPacket(ip, captured); });
    table.ProcessPacket(buffer.get(), static_cast<DWORD>(size));
    if (flags & 0x80)
        table.RefreshRows();

    if (static_cast<std::size_t>(ListView_GetItemCount(host.list)) != table.RowCount())
        std::abort();
    for (std::size_t i = 0; i < table.RowCount(); ++i)
        if (table.Row(i)->index != static_cast<int>(i))
            std::abort();
    table.ClearRows();
    table.log.CloseLog();
    return 0;
}
