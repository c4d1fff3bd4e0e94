// A Win32 window owned by a C++ object: class registration, creation, routing
// of messages to a virtual handler, showing, centring, posting and a modal loop.
#pragma once

#include <windows.h>

#include <atomic>

class CWindowWnd {
public:
    CWindowWnd() = default;
    // A window still open is detached from the object and destroyed (when
    // on its own thread).
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    // The window's handle; null before creation and once destroyed. Safe to
    // read from any thread.
    HWND GetHWND() const { return m_hWnd.load(std::memory_order_acquire); }

    virtual LPCWSTR GetWindowClassName() const = 0;

    // Creates the window at the origin with no size; the layout gives it one.
    HWND CreateDuiWindow(HWND hwndParent, LPCWSTR lpWindowName, DWORD dwStyle = 0, DWORD dwExStyle = 0);
    HWND Create(HWND hwndParent, LPCWSTR lpWindowName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx, int cy);

    // Shows (normal state, activated when bTakeFocus, else without activation)
    // or hides the window. Callable from any thread.
    void ShowWindow(bool bShow = true, bool bTakeFocus = true);
    // Shows the window and dispatches this thread's messages until the window
    // is destroyed or WM_QUIT arrives; a WM_QUIT that ends the loop is posted
    // again. Returns the code the window was closed with (WM_CLOSE's wParam).
    UINT ShowModal();
    // Asks the window to close (posts WM_CLOSE with the code).
    void Close(UINT nRet = IDOK);
    // Centres the window on the work area of its monitor.
    void CenterWindow();
    // False, without posting anything, when there is no window.
    bool PostMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT uMsg, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    virtual UINT GetClassStyle() const { return CS_DBLCLKS; }
    // Every message after WM_NCCREATE; the default is DefWindowProc.
    virtual LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    // After WM_NCDESTROY, when the handle is gone.
    virtual void OnFinalMessage(HWND hWnd);

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool RegisterWindowClass() const;

    std::atomic<HWND> m_hWnd{nullptr};
    UINT m_nCloseCode = 0;
};
