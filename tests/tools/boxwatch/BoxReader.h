// Reads what a message box of another process shows, through the wide functions.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct BoxButton {
    int id = 0;
    std::wstring text;
};

struct BoxContent {
    std::wstring title;
    std::wstring text;
    std::vector<BoxButton> buttons;  // in the box's child order (left to right)
    HWND iconControl = nullptr;      // the visible icon static, if any
    bool hasIcon = false;            // the icon static holds an icon
    bool owned = false;              // the box has an owner window

    bool SameText(const BoxContent& other) const;
};

// True for a visible top-level dialog ("#32770") of another process.
bool IsForeignDialog(HWND hwnd);
std::wstring WindowTextOf(HWND hwnd);
BoxContent ReadBox(HWND box);
std::string BoxToJson(const BoxContent& box, const std::string& icon, const std::string& answer);
std::string WideToUtf8Text(const std::wstring& text);
