#include "accel/missing_right.h"

#include "platform/kernel/paths.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<bool> g_reported{false};

bool PlainForShell(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' ||
                     c == '%';
        if (!plain)
            return false;
    }
    return true;
}

std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string GrantPacketRightCommand(const std::string& path) {
    std::string quoted;
    if (PlainForShell(path)) {
        quoted = path;
    } else {
        quoted = "'";
        for (char c : path)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        quoted += "'";
    }
    return "sudo setcap cap_net_raw+ep " + quoted;
}

void ReportMissingPacketRight() {
    if (g_reported.exchange(true))
        return;
    std::string path = platform::ExecutablePath();
    std::string name = path.empty() ? std::string("ravelink-patch") : BaseName(path);
    std::string text = name +
                       ": cannot watch DNS names: opening a packet socket needs the capability "
                       "CAP_NET_RAW, which this program does not have.\n"
                       "Grant it to the program file once (again after each rebuild) with:\n    " +
                       GrantPacketRightCommand(path.empty() ? name : path) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void ResetMissingPacketRightReport() {
    g_reported.store(false);
}
