// The packet driver's exports. Opening an adapter is not there yet: every open fails with
// ERROR_NOT_SUPPORTED.
#include "platform/kernel/modules.h"
#include "platform/net/packet32.h"

#include <cstring>
#include <new>

LPADAPTER PacketOpenAdapter(PCHAR name) {
    SetLastError(name && *name ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
}

void PacketCloseAdapter(LPADAPTER adapter) {
    delete adapter;
}

BOOLEAN PacketSetHwFilter(LPADAPTER adapter, ULONG) {
    return adapter != nullptr;
}

BOOLEAN PacketSetBuff(LPADAPTER adapter, int bytes) {
    return adapter != nullptr && bytes > 0;
}

BOOLEAN PacketSetReadTimeout(LPADAPTER adapter, int) {
    return adapter != nullptr;
}

BOOLEAN PacketGetNetType(LPADAPTER adapter, NetType* type) {
    if (!adapter || !type)
        return FALSE;
    type->LinkType = NdisMedium802_3;
    type->LinkSpeed = 0;
    return TRUE;
}

LPPACKET PacketAllocatePacket() {
    auto* packet = new (std::nothrow) PACKET{};
    if (!packet)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return packet;
}

void PacketFreePacket(LPPACKET packet) {
    delete packet;
}

void PacketInitPacket(LPPACKET packet, PVOID buffer, UINT length) {
    if (!packet)
        return;
    packet->Buffer = buffer;
    packet->Length = length;
    packet->ulBytesReceived = 0;
    packet->bIoComplete = FALSE;
}

BOOLEAN PacketReceivePacket(LPADAPTER adapter, LPPACKET packet, BOOLEAN) {
    SetLastError(adapter && packet ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOLEAN PacketGetAdapterNames(PCHAR buffer, ULONG* size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!buffer || *size < 2) {
        *size = 2;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    buffer[0] = buffer[1] = '\0';
    return TRUE;
}

BOOLEAN PacketIsEndOfCapture(LPADAPTER) {
    return FALSE;
}

namespace platform {

void RegisterPacketDriverModule() {
    ModuleExports exports;
    auto add = [&](const char* name, auto* fn) { exports.routines[name] = reinterpret_cast<FARPROC>(fn); };
    add("PacketOpenAdapter", &PacketOpenAdapter);
    add("PacketCloseAdapter", &PacketCloseAdapter);
    add("PacketSetHwFilter", &PacketSetHwFilter);
    add("PacketSetBuff", &PacketSetBuff);
    add("PacketSetReadTimeout", &PacketSetReadTimeout);
    add("PacketGetNetType", &PacketGetNetType);
    add("PacketAllocatePacket", &PacketAllocatePacket);
    add("PacketFreePacket", &PacketFreePacket);
    add("PacketInitPacket", &PacketInitPacket);
    add("PacketReceivePacket", &PacketReceivePacket);
    add("PacketGetAdapterNames", &PacketGetAdapterNames);
    add("PacketIsEndOfCapture", &PacketIsEndOfCapture);
    RegisterModule("packet", std::move(exports));
}

} // namespace platform
