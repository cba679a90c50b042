// Common controls.
#pragma once

#include "platform/comctl/listview.h"
#include "platform/comctl/standard_controls.h"
#include "platform/comctl/static_text.h"
#include "platform/kernel/win_types.h"

// Registers the control classes (WC_LISTVIEWA, the buttons, edits and drop-down lists). Call it again after
// the window manager was reset.
void InitCommonControls();
