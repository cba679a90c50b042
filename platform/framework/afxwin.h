// The framework in one include.
#pragma once

#include "platform/comctl/commctrl.h"
#include "platform/framework/button_tooltip.h"
#include "platform/framework/carray.h"
#include "platform/framework/cmdtarget.h"
#include "platform/framework/cstring.h"
#include "platform/framework/datetime.h"
#include "platform/framework/dhtml.h"
#include "platform/framework/dialog.h"
#include "platform/framework/menu.h"
#include "platform/framework/winapp.h"
#include "platform/framework/wnd.h"
