// The monitoring run in a terminal: the live full-screen table (--top) and the periodic print for scripts
// (--print-every). Each drives the run on the host's thread and returns the program's exit status.
#pragma once

#include "monitor/host/monitor_options.h"
#include "monitor/host/monitor_run.h"

// Starts the run on options.adapter and shows it until q, a signal or the duration; a replay's end stays on
// show. 0 after q, else as the printed table's run ends.
int RunTop(MonitorRun& run, const MonitorOptions& options);
// Starts the run and prints the busiest rows and the counter every options.printEverySeconds until the
// capture ends.
int RunPrintEvery(MonitorRun& run, const MonitorOptions& options);
