#include "platform/comctl/commctrl.h"

#include <atomic>

namespace {
std::atomic<bool> g_initialised{false};
}

void InitCommonControls() {
    g_initialised = true;
}
bool CommonControlsInitialised() {
    return g_initialised;
}
