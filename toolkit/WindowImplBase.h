// The base of the program's windows: builds the controls from the window's
// layout on creation, draws them, drags the window by its caption area,
// closes on WM_CLOSE, and lets the derived window filter messages first.
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/PaintManager.h"
#include "toolkit/WindowWnd.h"

// Sees every message of a window before the window handles it. Setting
// bHandled ends the message's processing with the returned value.
class IMessageFilterUI {
public:
    virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

class WindowImplBase : public CWindowWnd, public IMessageFilterUI {
public:
    WindowImplBase() = default;
    ~WindowImplBase() override = default;

    // The layout file, taken from the skin folder below.
    virtual std::wstring GetSkinFile() = 0;
    // Folder of the layout inside the skin; empty for the skin's root.
    virtual std::wstring GetSkinFolder() { return std::wstring(); }
    // Called once the controls are built, while the window is being created.
    virtual void InitWindow() {}

    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }
    const CPaintManagerUI& GetPaintManager() const { return m_pm; }

protected:
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

    // Message handlers; each leaves bHandled set to stop default processing.
    virtual LRESULT OnCreate(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    virtual LRESULT OnNcHitTest(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);
    // Messages the base does not handle itself.
    virtual LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

    CPaintManagerUI m_pm;
};
