// WinINet's connected-state query: whether the machine has a way out, and of which kinds.
//
// Threads: the query may come from any thread (the dialog's timer, a test); the test's fixed answer is
// locked and the query count atomic.
#pragma once

#include "platform/kernel/kernel.h"

#include <optional>

constexpr DWORD INTERNET_CONNECTION_MODEM = 0x01;
constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
constexpr DWORD INTERNET_CONNECTION_MODEM_BUSY = 0x08;
constexpr DWORD INTERNET_RAS_INSTALLED = 0x10;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

// TRUE when a default route exists: LAN when one leaves through a link that is not a dial-up connection,
// MODEM when one leaves through a dial-up connection, and PROXY when http_proxy, https_proxy or all_proxy
// (either case) names a proxy. FALSE with no flags without a default route.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);

namespace platform::net {

struct ConnectedState {
    BOOL connected = FALSE;
    DWORD flags = 0;
};
// A test's fixed answer in place of the machine's (nullopt: the machine's again); it counts the queries.
void SetConnectedStateForTesting(std::optional<ConnectedState> state);
int ConnectedStateQueriesForTesting();

} // namespace platform::net
