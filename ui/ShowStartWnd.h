// The splash window shown for the whole run; destroying it ends the program.
#pragma once

#include "toolkit/WindowImplBase.h"

class CShowStartWnd : public WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"ShowStartWnd"; }
    void InitWindow() override;
    std::wstring GetSkinFile() override { return L"ShowStart.xml"; }

protected:
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
};
