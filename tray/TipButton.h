// A button with a tooltip.
#pragma once

#include "platform/framework/afxwin.h"

class CTipButton : public CWnd {
public:
    CTipButton() = default;
    ~CTipButton() override = default;
};
