#include "monitor/host/monitor_options.h"

#include "monitor/export/udp_sender.h"
#include "platform/display/display_server.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kMonitorUsage[] =
    "Usage: ravelink-monitor [--adapter NAME|file:PATH] [options]\n"
    "       ravelink-monitor --adapter NAME|file:PATH --print-table [options]\n"
    "       ravelink-monitor --list-adapters\n"
    "\n"
    "The packet monitor: captures live on a network interface, or replays a pcap or pcapng capture as fast\n"
    "as it can be read, into a table of flows (source, destination, protocol, bytes, rate), and writes a\n"
    "packet log when asked to. Without --print-table it is a window in your browser (the address is\n"
    "printed): pick an interface or a capture file, Start and Stop, edit the settings and the log there.\n"
    "\n"
    "Options:\n"
    "  --adapter NAME       capture on the interface NAME (needs the capability cap_net_raw); in the\n"
    "                       window, it is chosen and the capture starts at once\n"
    "  --adapter file:PATH  replay the capture file PATH; on the command line the monitor ends when it\n"
    "                       has been read\n"
    "  --list-adapters      list the interfaces that can be captured on, then end\n"
    "  --print-table        at the end, print the table as tab-separated lines with a header, then the\n"
    "                       counter line\n"
    "  --duration SECONDS   end after this long (a replay also ends at its end)\n"
    "  --log PATH           write every packet taken into the packet log PATH (appended to)\n"
    "  --log-type N         the log's body: 0 hex dump with text of the whole packet (default), 1 the\n"
    "                       packet raw, 2 hex dump of the packet, 3 hex dump with text of the payload,\n"
    "                       4 the payload raw, 5 hex dump of the payload, 6 header lines only\n"
    "  --log-limit BYTES    once the log is past this size, empty it and go on (default 2147483647)\n"
    "  --export HOST:PORT   send every flow as IPFIX over UDP to a collector (nfcapd, nfacctd, ...) at\n"
    "                       HOST:PORT ([ADDRESS]:PORT for IPv6): when its row goes idle, every active\n"
    "                       timeout while it lasts, and at the end; the settings file keeps a default\n"
    "  --data-dir DIR       data directory (default $RAVELINK_DATA_DIR, else $XDG_CONFIG_HOME/ravelink)\n"
    "  --display=none       no window: capture until the replay ends, the duration passes or a signal\n"
    "  --no-browser         print the window's address but do not open a browser\n"
    "  --listen ADDR:PORT   where the display listens (default 127.0.0.1 and a free port; loopback only)\n"
    "  --help               show this text\n"
    "\n"
    "Filters, the idle time of a row and name and port lookups are the settings of ravelink-monitor.ini\n"
    "beside the program (read at start, written back at the end); the window also keeps its log\n"
    "configuration there, and [FLOW EXPORT] holds exporthost, exportport, activetimeout (seconds, default\n"
    "60), observationdomain and exportrate (messages a second after a burst, default 50000; 0: no limit).\n"
    "SIGINT and SIGTERM end the monitor as the end of a replay does.\n";

namespace {

bool ParseLong(const char* text, long long low, long long high, long long* out) {
    if (!text || !*text)
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (errno || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

} // namespace

ParseResult ParseMonitorOptions(int argc, char** argv, MonitorOptions* options, std::string* message) {
    auto fail = [&](const std::string& text) {
        *message = "ravelink-monitor: " + text;
        return ParseResult::Error;
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string name = arg, inlineValue;
        bool hasInline = false;
        if (std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
            hasInline = true;
        }
        auto value = [&]() -> const char* {
            if (hasInline)
                return argv[i] + name.size() + 1;
            if (i + 1 < argc)
                return argv[++i];
            return nullptr;
        };
        if (name == "--help" || name == "-h") {
            *message = kMonitorUsage;
            return ParseResult::Done;
        } else if (name == "--list-adapters" && !hasInline) {
            options->listAdapters = true;
        } else if (name == "--print-table" && !hasInline) {
            options->printTable = true;
        } else if (name == "--display") {
            const char* v = value();
            if (!v || (std::strcmp(v, "none") != 0 && std::strcmp(v, "browser") != 0))
                return fail("--display takes none or browser");
            options->headless = std::strcmp(v, "none") == 0;
        } else if (name == "--no-browser" && !hasInline) {
            options->openBrowser = false;
        } else if (name == "--listen") {
            const char* v = value();
            if (!v ||
                !platform::display::ParseListenAddress(v, &options->listenAddress, &options->listenPort))
                return fail("--listen needs ADDRESS:PORT, e.g. 127.0.0.1:8080");
        } else if (name == "--adapter") {
            const char* v = value();
            if (!v || !*v)
                return fail("--adapter needs an interface name or file:PATH");
            options->adapter = v;
        } else if (name == "--log") {
            const char* v = value();
            if (!v || !*v)
                return fail("--log needs a file path");
            options->logPath = v;
            options->logGiven = true;
        } else if (name == "--log-type") {
            long long n = 0;
            if (!ParseLong(value(), -2147483648LL, 2147483647LL, &n))
                return fail("--log-type needs a whole number (0 to 6)");
            options->logType = static_cast<LONG>(n);
            options->logGiven = true;
        } else if (name == "--log-limit") {
            long long n = 0;
            if (!ParseLong(value(), 0, 2147483647LL, &n))
                return fail("--log-limit needs a number of bytes from 0 to 2147483647");
            options->logLimit = static_cast<LONG>(n);
            options->logGiven = true;
        } else if (name == "--duration") {
            const char* v = value();
            char* end = nullptr;
            double seconds = v ? std::strtod(v, &end) : -1;
            if (!v || !*v || *end || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400.0 * 24)
                return fail("--duration needs a number of seconds greater than 0");
            options->durationMs = static_cast<DWORD>(std::ceil(seconds * 1000));
        } else if (name == "--export") {
            const char* v = value();
            std::string host, why;
            std::uint16_t port = 0;
            if (!v || !ParseHostPort(v, &host, &port, &why))
                return fail("--export needs HOST:PORT: " + (v ? why : std::string("e.g. 127.0.0.1:4739")));
            options->exportTo = v;
        } else if (name == "--data-dir") {
            const char* v = value();
            if (!v || !*v)
                return fail("--data-dir needs a folder");
            options->dataDir = v;
        } else {
            return fail("unknown option '" + arg + "'\n\n" + kMonitorUsage);
        }
    }
    if (!options->listAdapters && options->adapter.empty() && !options->Windowed())
        return fail("say what to capture: --adapter NAME or --adapter file:PATH (--list-adapters shows the "
                    "interfaces)\n\n" +
                    std::string(kMonitorUsage));
    return ParseResult::Run;
}
