// The application object: its start routine runs the main dialog.
#pragma once

#include "platform/framework/afxwin.h"

class CQuillonApp : public CWinApp {
public:
    CQuillonApp();
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern CQuillonApp theApp;
