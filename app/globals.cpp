// The process's global objects, in the order they are constructed (and destroyed in reverse).
#include "app/QuillonApp.h"
#include "monitor/config/ns_cache.h"
#include "monitor/config/protocol_names.h"
#include "monitor/config/services_parser.h"
#include "monitor/config/settings.h"

CQuillonApp theApp;

// Stands where the packet monitor's traffic list is constructed, whose construction completes the protocol
// name table.
struct ProtocolNameTableAtStart {
    ProtocolNameTableAtStart() { CompleteProtocolNames(); }
} g_protocolNamesAtStart;

CNSCashe g_nsCache;
CServicesParser g_services;
CSettings g_settings;

// The shell's broadcast after it restarts, so the tray icon can be added again.
const UINT WM_TASKBARCREATED = ::RegisterWindowMessageA("TaskbarCreated");
