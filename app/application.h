// The application object: its start routine runs the main dialog.
#pragma once

#include "platform/framework/afxwin.h"

#include <atomic>

class CQuillonApp : public CWinApp {
public:
    CQuillonApp();
    BOOL InitInstance() override;

    // The main dialog's window while it runs, else 0. Any thread may ask: the signal thread ends the program
    // through it.
    HWND MainDialog() const { return mainDialog_.load(); }
    // The dialog tells the application its window once it has one, and 0 when it is gone.
    void SetMainDialog(HWND hwnd) { mainDialog_.store(hwnd); }

    DECLARE_MESSAGE_MAP()

private:
    std::atomic<HWND> mainDialog_{0};
};

extern CQuillonApp theApp;
