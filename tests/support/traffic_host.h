// The traffic table driven without a window on screen, on this thread: a hidden frame with the table's list
// view and counter, and the settings and lookup tables the table reads. For benchmarks and fuzz targets.
#pragma once

#include "monitor/engine/traffic_list.h"
#include "platform/comctl/commctrl.h"
#include "platform/user/screen.h"
#include "platform/user/user.h"

#include <memory>

namespace test_support {

struct TrafficHost {
    // programColumn: the list view has the program's column too and the table fills it.
    explicit TrafficHost(bool programColumn = false) {
        auto screen = std::make_shared<platform::HeadlessScreen>();
        screen->SetQuiet(true);
        platform::SetScreen(screen);
        InitCommonControls();
        frame = CreateWindowExA(0, "#32770", "traffic", WS_OVERLAPPED, 0, 0, 100, 100, 0, 0, 0, nullptr);
        list =
            CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | LVS_REPORT, 0, 0, 100, 100, frame, 0, 0, nullptr);
        counter = CreateWindowExA(0, WC_STATICA, "", WS_CHILD, 0, 0, 100, 10, frame, 0, 0, nullptr);
        int columns = CTrafficList::kColumns + (programColumn ? 1 : 0);
        for (int i = 0; i < columns; ++i) {
            LVCOLUMNA c{};
            c.mask = LVCF_TEXT;
            c.pszText = const_cast<char*>("c");
            ListView_InsertColumn(list, i, &c);
        }
        table.SetWindows(list, counter);
        if (programColumn)
            table.SetProgramColumn(true);
    }
    TrafficHost(const TrafficHost&) = delete;
    TrafficHost& operator=(const TrafficHost&) = delete;

    HWND frame = 0, list = 0, counter = 0;
    CSettings settings{""};
    CNSCashe names;
    CServicesParser services{""};
    CTrafficList table{settings, names, services};
};

} // namespace test_support
