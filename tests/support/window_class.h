// A test's own window class, registered when first needed.
#pragma once

#include "platform/user/user.h"

namespace test_support {

// Registers the class unless it is already there (then RegisterClassA fails and changes nothing).
inline void RegisterWindowClass(const char* name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
}

} // namespace test_support
