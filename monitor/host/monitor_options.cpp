/*
 * Turns the program's arguments into a MonitorOptions, or into a help or error text for main to
 * report. Describe builds a command line whose options each carry a small function that checks its
 * value and writes it into the caller's struct while Parse runs. ParseMonitorOptions then tests
 * the rules that span several options, since these can be judged only once all arguments are read.
 * Values that need the settings file or the capture engine, such as the filter's syntax, are left
 * to MonitorRun::Prepare.
 */
#include "monitor/host/monitor_options.h"

#include "monitor/export/udp_sender.h"
#include "platform/kernel/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Reads a whole decimal number within low and high, both included. On failure it returns false and
// leaves *out as it was, so a caller's default survives.
bool ParseLong(const std::string& text, long long low, long long high, long long* out) {
    // strtoll gives 0 for an empty text with end at the terminator, which the tests below would
    // take for a valid 0 wherever the range allows it.
    if (text.empty())
        return false;
    // strtoll sets errno when a number overflows but does not clear it on success, so an error
    // left by an earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // *end is the first character not used: "10s" stops at the s and is refused, as is "1.5" at
    // the point. An overflowing number comes back clamped to the limit of long long, so errno has
    // to tell it from a real one.
    if (errno || *end || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// The functions registered here keep the pointer o, not a copy of the options: the struct must
// outlive the returned command line and any Parse on it.
platform::CommandLine Describe(MonitorOptions* o) {
    platform::CommandLine line(
        "ravelink-monitor",
        {"[--adapter NAME|file:PATH] [options]", "--adapter NAME|file:PATH --print-table [options]",
         "--adapter NAME|file:PATH --top [options]",
         "--adapter NAME|file:PATH --print-every SECONDS [options]", "--list-adapters"},
        "The packet monitor: captures live on a network interface, or replays a pcap or pcapng capture as "
        "fast "
        "as it can be read, into a table of flows (source, destination, protocol, bytes, rate), and writes a "
        "packet log when asked to. Without --print-table it is a window in your browser (the address is "
        "printed): pick an interface or a capture file, Start and Stop, edit the settings and the log there. "
        "With --top it is a live table in the terminal. With --print-table, --print-every or --display=none "
        "there is no window: it captures until the replay ends, the duration passes or a signal comes.");
    line.Flag(
        "--realtime",
        "pace a replay by its capture times, as the traffic came (else it is read as fast as it can be)",
        [o] { o->realtime = true; });
    // The name is not looked up here; an interface that does not exist shows when the capture
    // starts. Only an empty one is refused.
    line.Value(
        "--adapter", "--adapter NAME",
        "capture on the interface NAME (needs the capability cap_net_raw); in the window, it is chosen "
        "and the capture starts at once",
        "--adapter needs an interface name or file:PATH", [o](const std::string& v) {
            o->adapter = v;
            return !v.empty();
        });
    // Adds a line to the help, not a second option: the value arrives through --adapter above, and
    // MonitorRun::Start tells a replay by the "file:" prefix.
    line.Row("--adapter file:PATH",
             "replay the capture file PATH; on the command line the monitor ends when it has been read");
    line.Flag("--list-adapters", "list the interfaces that can be captured on, then end",
              [o] { o->listAdapters = true; });
    line.Flag("--print-table",
              "at the end, print the table as tab-separated lines with a header, then the counter line",
              [o] { o->printTable = true; });
    line.Flag(
        "--top",
        "show the table live in the terminal, the busiest flows first, refreshed once a second (keys: q "
        "quit, s sort, n names, p pause, t/u/i drop TCP/UDP/ICMP, / capture filter, a pairs, P programs, ? "
        "the "
        "keys)",
        [o] { o->top = true; });
    // The lower bound of 1 matters: 0 in printEverySeconds means that this mode is off.
    line.Value(
        "--print-every", "--print-every SECONDS",
        "print the table (as --print-table does, the busiest first) and the counter line every SECONDS, "
        "each block ending in an empty line, until the capture ends, and once more at its end",
        "--print-every needs a whole number of seconds from 1 to 86400", [o](const std::string& v) {
            long long n = 0;
            if (!ParseLong(v, 1, 86400, &n))
                return false;
            o->printEverySeconds = static_cast<DWORD>(n);
            return true;
        });
    // At least 1, as 0 in topRows stands for all rows.
    line.Value("--top-rows", "--top-rows N", "with --print-every, print the N busiest rows only",
               "--top-rows needs a number of rows from 1 to 1000000", [o](const std::string& v) {
                   long long n = 0;
                   if (!ParseLong(v, 1, 1000000, &n))
                       return false;
                   o->topRows = static_cast<std::size_t>(n);
                   return true;
               });
    line.Value(
        "--filter", "--filter EXPRESSION",
        "take only the packets that a filter in libpcap's language matches ('host 10.0.0.2 and tcp "
        "port 443', 'not port 53', 'ip6'); applied in the kernel on a live capture, to every record of "
        "a replay (the setting filter of the INI, the window's Capture filter)",
        "--filter needs an expression", [o](const std::string& v) {
            // An empty expression is accepted too. With filterGiven set, Prepare then does not
            // read the settings file's filter, so --filter "" takes every packet for this run.
            o->filter = v;
            o->filterGiven = true;
            return true;
        });
    line.Value("--duration", "--duration SECONDS", "end after this long (a replay also ends at its end)",
               "--duration needs a number of seconds greater than 0", [o](const std::string& v) {
                   char* end = nullptr;
                   // Fractions are allowed, so 1.5 becomes 1500 ms.
                   double seconds = std::strtod(v.c_str(), &end);
                   // isfinite is needed for "nan", which strtod accepts and which passes both
                   // comparisons. The upper bound of 24 days is 2073600000 ms, which fits a DWORD.
                   if (v.empty() || *end || !std::isfinite(seconds) || seconds <= 0 || seconds > 86400.0 * 24)
                       return false;
                   // Rounded up so that a tiny duration does not become 0, which means no limit:
                   // 0.0004 s is 0.4 ms and is stored as 1.
                   o->durationMs = static_cast<DWORD>(std::ceil(seconds * 1000));
                   return true;
               });
    line.Value("--log", "--log PATH", "write every packet taken into the packet log PATH (appended to)",
               "--log needs a file path", [o](const std::string& v) {
                   o->logPath = v;
                   // Any of the three log options sets logGiven, and Prepare then takes the whole
                   // log configuration from the command line, in a window too. --log-type or
                   // --log-limit without --log therefore leaves logging off, as the path is empty.
                   o->logGiven = true;
                   return !v.empty();
               });
    line.Value(
        "--log-type", "--log-type N",
        "the log's body: 0 hex dump with text of the whole packet (default), 1 the packet raw, 2 hex "
        "dump of the packet, 3 hex dump with text of the payload, 4 the payload raw, 5 hex dump of the "
        "payload, 6 header lines only",
        "--log-type needs a whole number (0 to 6)", [o](const std::string& v) {
            long long n = 0;
            if (!ParseLong(v, -2147483648LL, 2147483647LL, &n))
                return false;
            o->logType = static_cast<LONG>(n);
            o->logGiven = true;
            return true;
        });
    line.Value("--log-limit", "--log-limit BYTES",
               "once the log is past this size, empty it and go on (default 2147483647)",
               "--log-limit needs a number of bytes from 0 to 2147483647", [o](const std::string& v) {
                   // The upper bound is the largest LONG, which is also the default.
                   long long n = 0;
                   if (!ParseLong(v, 0, 2147483647LL, &n))
                       return false;
                   o->logLimit = static_cast<LONG>(n);
                   o->logGiven = true;
                   return true;
               });
    // Like --programs, --pairs and --dns-names, this can only switch on: Prepare combines it with
    // the saved setting by "or", so leaving it out does not turn the setting off.
    line.Flag("--ipv6", "take IPv6 packets too (the setting ipv6 of the INI, the window's IPv6)",
              [o] { o->ipv6 = true; });
    line.Flag("--programs",
              "a ninth column, Program: the process behind each flow with an end on this machine (the "
              "setting programs of the INI, the window's Programs)",
              [o] { o->programs = true; });
    line.Flag(
        "--pairs",
        "with --print-table or --print-every, print both directions of each conversation as one pair "
        "with what each end sent and its rates (the setting pairs of the INI; the terminal view's a key)",
        [o] { o->pairs = true; });
    line.Flag("--by-program",
              "with --print-table or --print-every, print one line per program (and one for the traffic "
              "of no known program) with its flows, bytes sent and received and its rates, busiest first; "
              "implies --programs",
              [o] {
                  o->byProgram = true;
                  // The lines per program need the owner of each flow. No option clears programs,
                  // so the order of the arguments does not matter.
                  o->programs = true;
              });
    line.Flag(
        "--dns-names",
        "with host names on (nsresolve), a row shows the name a DNS answer seen in the traffic gave its "
        "address, before the reverse lookup's (the setting dnsnames of the INI, the window's Names "
        "from DNS answers)",
        [o] { o->dnsNames = true; });
    line.Value(
        "--export", "--export HOST:PORT",
        "send every flow as IPFIX over UDP to a collector (nfcapd, nfacctd, ...) at HOST:PORT "
        "([ADDRESS]:PORT for IPv6): when its row goes idle, every active timeout while it lasts, and at "
        "the end; the settings file keeps a default",
        "--export needs HOST:PORT with a port from 1 to 65535 ([ADDRESS]:PORT for IPv6), e.g. "
        "127.0.0.1:4739",
        [o](const std::string& v) {
            // host and port serve the check alone. The text is kept as given, and Prepare parses
            // it again when it sets the export target.
            std::string host, why;
            std::uint16_t port = 0;
            if (!ParseHostPort(v, &host, &port, &why))
                return false;
            o->exportTo = v;
            return true;
        });
    platform::AddDataDirOption(line, &o->dataDir);
    platform::display::AddDisplayOptions(line, &o->display);
    line.Note(
        "Filters, the idle time of a row and name and port lookups are the settings of ravelink-monitor.ini "
        "beside the program (read at start, written back at the end); the window also keeps its log "
        "configuration there, and [FLOW EXPORT] holds exporthost, exportport, activetimeout (seconds, "
        "default "
        "60), observationdomain and exportrate (messages a second after a burst, default 50000; 0: no "
        "limit). "
        "SIGINT and SIGTERM end the monitor as the end of a replay does.");
    return line;
}

} // namespace

// Options are written while parsing, so after Help or Error the struct may be partly filled and
// should not be used.
platform::CommandLine::Result ParseMonitorOptions(int argc, char** argv, MonitorOptions* options,
                                                  std::string* message) {
    platform::CommandLine line = Describe(options);
    if (auto parsed = line.Parse(argc, argv, message); parsed != platform::CommandLine::Result::Run)
        return parsed;
    // Each mode takes over standard output or the terminal in its own way, and main would run just
    // one of them. --print-table with --top counts 2 and is refused.
    const int modes =
        (options->printTable ? 1 : 0) + (options->top ? 1 : 0) + (options->printEverySeconds ? 1 : 0);
    if (modes > 1) {
        *message =
            "ravelink-monitor: choose one of --print-table, --print-every and --top\n\n" + line.Usage();
        return platform::CommandLine::Result::Error;
    }
    if (options->topRows && !options->printEverySeconds) {
        *message = "ravelink-monitor: --top-rows goes with --print-every\n\n" + line.Usage();
        return platform::CommandLine::Result::Error;
    }
    // Looks at the command line alone: pairs switched on in the settings file does not lead to
    // this error. If both options were given, the message names --by-program.
    if ((options->byProgram || options->pairs) && !options->printTable && !options->printEverySeconds) {
        *message = std::string("ravelink-monitor: ") + (options->byProgram ? "--by-program" : "--pairs") +
                   " goes with --print-table or --print-every\n\n" + line.Usage();
        return platform::CommandLine::Result::Error;
    }
    // A window may open without an adapter, since one can be picked there, and listing needs none.
    // Otherwise there is nobody to choose: --top or --display=none without --adapter ends here.
    if (!options->listAdapters && options->adapter.empty() && !options->Windowed()) {
        *message = "ravelink-monitor: say what to capture: --adapter NAME or --adapter file:PATH "
                   "(--list-adapters shows the interfaces)\n\n" +
                   line.Usage();
        return platform::CommandLine::Result::Error;
    }
    return platform::CommandLine::Result::Run;
}
