// Constructed in this order and destroyed in reverse: the settings are written back first at exit.
#include "monitor/host/globals.h"

CTrafficList g_trafficList(g_settings, g_nsCache, g_services); // completes the protocol name table
CNSCashe g_nsCache;
CServicesParser g_services;
CSettings g_settings;
