// The rate columns' cells read a copy of the figures keyed by row: a row made since, even at the address of
// a row gone meanwhile, shows nothing until the next copy rather than the gone row's figures.
#include "monitor/host/rate_cells.h"

#include "platform/comctl/listview_model.h"
#include "tests/monitor/engine/packets.h"
#include "tests/support/traffic_host.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace test_support;

namespace {

constexpr std::uint64_t kT0 = 1'700'000'000'000; // the start of a 2 s slot

TEST(RateCells, ARowMadeAtAGoneRowsAddressWaitsForTheNextCopy) {
    TrafficHost host;
    host.table.KeepRates(true);
    for (int i = 0; i < 4; ++i) {
        host.table.SetPacketTime(kT0 + 100 + static_cast<std::uint64_t>(i));
        Bytes packet = Ip(17, "10.0.0.1", 1000, "10.0.0.2", 53, 1000);
        host.table.ProcessPacket(packet.data(), static_cast<DWORD>(packet.size()));
    }
    host.table.SetPacketTime(kT0 + 2500);
    RateCells cells;
    cells.Bind(platform::ListViewOf(host.list));
    cells.Update(host.table);
    ASSERT_EQ(host.table.RowCount(), 1u);
    auto* row = const_cast<TrafficRow*>(host.table.Row(0));
    EXPECT_EQ(cells.Text(row, 0), "2000");

    // Another flow's row where the old one stood: the same address, as the allocator may hand out.
    row->sourcePort = htons(2000);
    for (int which = 0; which < RateCells::kCount; ++which)
        EXPECT_EQ(cells.Text(row, which), "") << which;
    cells.Update(host.table);
    EXPECT_EQ(cells.Text(row, 0), "2000");
}

} // namespace
