// Who may talk to the display: the local user who holds this run's token, through the loopback address it
// listens on, from the page's own origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::display {

// 256 random bits as hex, from the kernel's random source.
std::string NewToken();
bool SameToken(const std::string& a, const std::string& b); // takes the same time wherever they differ

bool IsLoopbackAddress(const std::string& address);
// The Host header must name the address we listen on (or "localhost") and our port, so a page of another
// site that has its name resolve to 127.0.0.1 cannot reach us.
bool HostAllowed(const std::string& host, const std::string& listenAddress, int port);
// Requests that change state must come from a page of ours: Origin is http://<the Host header>.
bool OriginAllowed(const std::string& origin, const std::string& host);
// A POST carries JSON: the media type compared as RFC 9110 says, type and subtype without regard to case and
// parameters allowed ("application/json; charset=utf-8"), but nothing else ("application/jsonx").
bool IsJsonMediaType(std::string_view contentType);

std::string CookieName(int port);
std::optional<std::string> CookieValue(const std::string& cookieHeader, const std::string& name);

} // namespace platform::display
