// Common controls.
#pragma once

#include "platform/kernel/win_types.h"

void InitCommonControls();
// Whether InitCommonControls has run in this process.
bool CommonControlsInitialised();
