// The process's global objects, in the order they are constructed (and destroyed in reverse).
#include "app/QuillonApp.h"

CQuillonApp theApp;

// The shell's broadcast after it restarts, so the tray icon can be added again.
const UINT WM_TASKBARCREATED = ::RegisterWindowMessageA("TaskbarCreated");
