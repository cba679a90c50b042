// Common controls.
//
// Threads: InitCommonControls may be called from any thread, before the controls' windows are made; the
// classes it registers are the window manager's, under its lock.
#pragma once

#include "platform/comctl/graph.h"
#include "platform/comctl/listview.h"
#include "platform/comctl/standard_controls.h"
#include "platform/comctl/static_text.h"
#include "platform/kernel/win_types.h"

// Registers the control classes (WC_LISTVIEWA, WC_GRAPHA, the buttons, edits and drop-down lists). Call it
// again after the window manager was reset.
void InitCommonControls();
