// The command line of ravelink-monitor.
#pragma once

#include "platform/kernel/win_types.h"

#include <string>

struct MonitorOptions {
    std::string adapter; // an interface name or file:PATH
    bool listAdapters = false;
    std::string logPath; // empty: no packet log
    LONG logType = 0;
    LONG logLimit = 0x7FFFFFFF;
    bool printTable = false;
    DWORD durationMs = 0; // 0: until the replay ends or a signal comes
    std::string dataDir;
    // Without --print-table the monitor is a window of the display, unless --display=none.
    bool headless = false;
    bool openBrowser = true;
    std::string listenAddress = "127.0.0.1";
    int listenPort = 0;
    bool logGiven = false; // --log, --log-type or --log-limit: the command line's log, not the saved one
    std::string exportTo;  // --export HOST:PORT: the collector of the flow records, in place of the settings'
    bool Windowed() const { return !printTable && !headless; }
};

enum class ParseResult { Run, Done, Error };

// Fills the options; on Done (--help) the usage text was printed, on Error a message naming the fault.
ParseResult ParseMonitorOptions(int argc, char** argv, MonitorOptions* options, std::string* message);

extern const char kMonitorUsage[];
