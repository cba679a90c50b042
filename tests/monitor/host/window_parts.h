// The monitor window with the run and the engine it stands on, as the program puts them together: settings
// read from and written to `ini`, the names table, the services, the traffic table and the run.
#pragma once

#include "monitor/host/monitor_window.h"

#include <string>

namespace test_support {

struct MonitorWindowParts {
    explicit MonitorWindowParts(const std::string& ini) : settings(ini.c_str()) {}
    MonitorWindowParts(const MonitorWindowParts&) = delete;
    MonitorWindowParts& operator=(const MonitorWindowParts&) = delete;

    CSettings settings;
    CNSCashe names;
    CServicesParser services;
    CTrafficList list{settings, names, services};
    MonitorRun run{list, settings, names, services};
    CMonitorWindow window{run};
};

} // namespace test_support
