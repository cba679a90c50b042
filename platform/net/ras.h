// Remote access: the dial-up connections, their statistics and hanging up, in the 32-bit record layouts.
// The routines are also exported by the loadable module "rasapi32" once it is registered.
//
// Threads: any routine may be called from any thread; the table that gives each link its handle is locked,
// and no system call is made while it is held.
#pragma once

#include "platform/kernel/kernel.h"

using HRASCONN = HANDLE;

constexpr int RAS_MaxEntryName = 256;
constexpr int RAS_MaxDeviceType = 16;
constexpr int RAS_MaxDeviceName = 128;

constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
constexpr DWORD ERROR_INVALID_SIZE = 632;

// The form whose size field reads 412.
struct RASCONNA {
    DWORD dwSize;
    HRASCONN hrasconn;
    CHAR szEntryName[RAS_MaxEntryName + 1];
    CHAR szDeviceType[RAS_MaxDeviceType + 1];
    CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
static_assert(sizeof(RASCONNA) == 412);
using LPRASCONNA = RASCONNA*;

struct RAS_STATS {
    DWORD dwSize;
    DWORD dwBytesXmited;
    DWORD dwBytesRcved;
    DWORD dwFramesXmited;
    DWORD dwFramesRcved;
    DWORD dwCrcErr;
    DWORD dwTimeoutErr;
    DWORD dwAlignmentErr;
    DWORD dwHardwareOverrunErr;
    DWORD dwFramingErr;
    DWORD dwBufferOverrunErr;
    DWORD dwCompressionRatioIn;
    DWORD dwCompressionRatioOut;
    DWORD dwBps;
    DWORD dwConnectDuration;
};
static_assert(sizeof(RAS_STATS) == 60);
using PRAS_STATS = RAS_STATS*;

// The connections in the kernel's interface order. A buffer too small for all of them gives
// ERROR_BUFFER_TOO_SMALL with the size needed and the number of connections, and no record written.
DWORD RasEnumConnectionsA(LPRASCONNA connections, LPDWORD size, LPDWORD count);
DWORD RasGetConnectionStatistics(HRASCONN connection, PRAS_STATS statistics);
// Asks the connection to end; it goes away shortly after. ERROR_ACCESS_DENIED without the right to.
DWORD RasHangUpA(HRASCONN connection);

using RasEnumConnectionsAProc = DWORD (*)(LPRASCONNA, LPDWORD, LPDWORD);
using RasGetConnectionStatisticsProc = DWORD (*)(HRASCONN, PRAS_STATS);
using RasHangUpAProc = DWORD (*)(HRASCONN);

namespace platform::net {

// Puts "rasapi32" in the module table; a test may leave one routine out by name.
void RegisterRasModule(const char* without = nullptr);

} // namespace platform::net
