// The process's global objects, in the order they are constructed (and destroyed in reverse).
#include "app/application.h"
#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/traffic_list.h"

extern CNSCashe g_nsCache;
extern CServicesParser g_services;
extern CSettings g_settings;

CQuillonApp theApp;
CTrafficList g_trafficList(g_settings, g_nsCache, g_services); // completes the protocol name table
CNSCashe g_nsCache;
CServicesParser g_services;
CSettings g_settings;

// The shell's broadcast after it restarts, so the tray icon can be added again.
const UINT WM_TASKBARCREATED = ::RegisterWindowMessageA("TaskbarCreated");
