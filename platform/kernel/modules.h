// The table of loadable modules behind LoadLibraryA/GetProcAddress. Our modules register their exported
// routines here; a test can add or remove a module to make it present or missing.
//
// Threads: any thread may register, load and look up modules; the table is locked. A routine once found
// stays callable after its module is unregistered: the routines are functions of the executable.
#pragma once

#include "platform/kernel/win_types.h"

#include <map>
#include <string>

namespace platform {

struct ModuleExports {
    std::map<std::string, FARPROC> routines;
};

void RegisterModule(const std::string& name, ModuleExports exports);
void UnregisterModule(const std::string& name);
// How many LoadLibraryA references are open on a module (0 when not loaded).
int ModuleLoadCount(const std::string& name);

} // namespace platform
