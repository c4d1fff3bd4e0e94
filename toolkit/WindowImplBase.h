// The base of the program's windows: builds the controls from the window's
// layout on creation, draws them, drags the window by its caption area,
// closes on WM_CLOSE, lets the derived window filter messages first, and
// answers accessibility clients (toolkit/AccessibleWindow.h).
#pragma once

#include <windows.h>

#include <string>

#include "toolkit/AccessibleWindow.h"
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
    ~WindowImplBase() override;

    // The layout file, taken from the skin folder below.
    virtual std::wstring GetSkinFile() = 0;
    // Folder of the layout inside the skin; empty for the skin's root.
    virtual std::wstring GetSkinFolder() { return std::wstring(); }
    // Called once the controls are built, while the window is being created.
    virtual void InitWindow() {}

    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    CPaintManagerUI& GetPaintManager() { return m_pm; }
    const CPaintManagerUI& GetPaintManager() const { return m_pm; }

    // Tells accessibility clients that a control changed, with an
    // EVENT_OBJECT_* event such as EVENT_OBJECT_NAMECHANGE; null means the
    // window itself, and nothing is sent for a control they do not see.
    // Screen readers read the new name or value when they hear it; how
    // often to tell them is the window's choice. On the window's thread.
    void NotifyAccessibleEvent(DWORD dwEvent, const CControlUI* pControl);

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

private:
    // WM_GETOBJECT for the client area: the window's accessible object,
    // made on the first request and kept until the window is destroyed.
    LRESULT OnGetObject(WPARAM wParam, LPARAM lParam);
    void DisconnectAccessible();

    toolkit::UniqueAccessibleWindow m_pAccessible;
    bool m_bAccessibleGone = false;
};
