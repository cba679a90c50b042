// The monitor's global objects (globals.cpp), in the order they are constructed.
#pragma once

#include "monitor/config/ns_cache.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"
#include "monitor/engine/traffic_list.h"

extern CTrafficList g_trafficList;
extern CNSCashe g_nsCache;
extern CServicesParser g_services;
extern CSettings g_settings;
