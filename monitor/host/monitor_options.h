// The command line of ravelink-monitor.
#pragma once

#include "platform/display/display_session.h"
#include "platform/kernel/command_line.h"
#include "platform/kernel/win_types.h"

#include <cstddef>
#include <string>

struct MonitorOptions {
    std::string adapter; // an interface name or file:PATH
    bool listAdapters = false;
    std::string logPath; // empty: no packet log
    LONG logType = 0;
    LONG logLimit = 0x7FFFFFFF;
    bool printTable = false;
    bool top = false;            // the live table in the terminal
    bool realtime = false;       // a replay paced by its capture times
    DWORD printEverySeconds = 0; // print the table this often; 0: not
    std::size_t topRows = 0;     // with printEverySeconds, the busiest rows only; 0: all
    std::string filter;          // the capture filter (libpcap's language)
    bool filterGiven = false;    // --filter, over the settings file's
    DWORD durationMs = 0;        // 0: until the replay ends or a signal comes
    std::string dataDir;
    bool ipv6 = false;      // take IPv6 packets too, whatever the settings say
    bool programs = false;  // show the program behind each flow, whatever the settings say
    bool pairs = false;     // both directions of a conversation as one pair, whatever the settings say
    bool byProgram = false; // one line per program (programs on)
    bool dnsNames = false;  // with host names, name rows from the DNS answers seen, whatever the settings say
    // Without --print-table the monitor is a window of the display, unless --display=none.
    platform::display::SessionOptions display;
    bool logGiven = false; // --log, --log-type or --log-limit: the command line's log, not the saved one
    std::string exportTo;  // --export HOST:PORT: the collector of the flow records, in place of the settings'
    bool Windowed() const { return !printTable && !top && !printEverySeconds && !display.headless; }
};

// Fills the options; Help: `message` is the usage text; Error: a message naming the fault.
platform::CommandLine::Result ParseMonitorOptions(int argc, char** argv, MonitorOptions* options,
                                                  std::string* message);
