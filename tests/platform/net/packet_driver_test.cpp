#include "platform/kernel/modules.h"
#include "platform/net/packet32.h"

#include <gtest/gtest.h>

namespace {

TEST(PacketDriverModule, ExportsTheDriverOperationsThroughTheModuleTable) {
    platform::RegisterPacketDriverModule();
    HMODULE module = LoadLibraryA("packet.dll");
    ASSERT_NE(module, 0u);
    for (const char* name :
         {"PacketOpenAdapter", "PacketCloseAdapter", "PacketSetHwFilter", "PacketSetBuff",
          "PacketSetReadTimeout", "PacketGetNetType", "PacketAllocatePacket", "PacketFreePacket",
          "PacketInitPacket", "PacketReceivePacket", "PacketGetAdapterNames", "PacketIsEndOfCapture"})
        EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
    auto open = reinterpret_cast<LPADAPTER (*)(PCHAR)>(GetProcAddress(module, "PacketOpenAdapter"));
    char empty[] = "";
    SetLastError(0);
    EXPECT_EQ(open(empty), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(PacketDriver, PacketObjectsBindTheCallersBuffer) {
    LPPACKET packet = PacketAllocatePacket();
    ASSERT_NE(packet, nullptr);
    alignas(4) char buffer[64];
    PacketInitPacket(packet, buffer, sizeof buffer);
    EXPECT_EQ(packet->Buffer, buffer);
    EXPECT_EQ(packet->Length, sizeof buffer);
    EXPECT_EQ(packet->ulBytesReceived, 0u);
    PacketFreePacket(packet);
    EXPECT_EQ(Packet_WORDALIGN(82), 84u);
    EXPECT_EQ(Packet_WORDALIGN(84), 84u);
}

} // namespace
