// The program's global objects. Those of this file are constructed in the order written and destroyed in
// reverse:
//   theApp         the application object; its start routine runs the main dialog (application.h)
//   g_trafficList  the packet monitor's table; it only keeps references to the next three, not yet
//                  constructed, and completes the protocol name table
//   g_nsCache      the monitor's host name cache
//   g_services     the monitor's port service names
//   g_settings     the monitor's settings: loaded here, written back first at exit
// The tray library keeps two of its own, in its files, so that its tests have them without this program:
// the registered "TaskbarCreated" message (system_tray.cpp) and the hidden window that minimized windows
// are parked under (minimize_to_tray.cpp). Neither uses an object of this file, so their place in the
// order, which the language leaves open between files, does not matter.
#include "app/application.h"
#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/traffic_list.h"

extern CNSCashe g_nsCache;
extern CServicesParser g_services;
extern CSettings g_settings;

CQuillonApp theApp;
CTrafficList g_trafficList(g_settings, g_nsCache, g_services);
CNSCashe g_nsCache;
CServicesParser g_services;
CSettings g_settings;
