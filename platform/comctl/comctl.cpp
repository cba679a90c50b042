/*
 * Registers the list view's class itself and leaves the others to their own registration
 * functions; when the list view's registration fails, the caller's last error is put back.
 */
#include "platform/comctl/comctl_internal.h"
#include "platform/comctl/commctrl.h"
#include "platform/comctl/graph.h"
#include "platform/comctl/standard_controls.h"
#include "platform/comctl/tooltip.h"

void InitCommonControls() {
    WNDCLASSA list{};
    list.lpfnWndProc = &platform::ListViewWndProc;
    list.lpszClassName = WC_LISTVIEWA;
    DWORD error = GetLastError();
    if (!RegisterClassA(&list)) // the class is there already
        SetLastError(error);
    platform::comctl::RegisterTooltipClass();
    platform::comctl::RegisterStandardControls();
    platform::comctl::RegisterGraphClass();
}
