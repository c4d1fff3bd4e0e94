/*
 * Ties a Win32 window to a C++ object by two links: the handle in m_hWnd and the object's address
 * in the window's GWLP_USERDATA slot. Create hands the object to Windows, and WindowProc sets both
 * links at WM_NCCREATE, routes messages to the virtual HandleMessage and clears both links at
 * WM_NCDESTROY. Showing, centring, posting and sending do nothing without a handle. ShowModal
 * returns the code WindowProc noted from WM_CLOSE.
 */
#include "toolkit/WindowWnd.h"

#include "toolkit/PaintManager.h"

CWindowWnd::~CWindowWnd() {
    HWND hWnd = m_hWnd.exchange(nullptr);
    if (hWnd && ::IsWindow(hWnd)) {
        // The derived parts are gone: no message may reach this object now.
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        // DestroyWindow works only on the thread that created the window. The messages it sends
        // find the slot empty, so they go to DefWindowProc and OnFinalMessage is not called.
        if (::GetWindowThreadProcessId(hWnd, nullptr) == ::GetCurrentThreadId()) ::DestroyWindow(hWnd);
    }
}

bool CWindowWnd::RegisterWindowClass() const {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = GetClassStyle();
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = CPaintManagerUI::GetInstance();
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = GetWindowClassName();
    if (::RegisterClassExW(&wc)) return true;
    // A second window of the same class finds it registered already, which counts as success.
    return ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::CreateDuiWindow(HWND hwndParent, LPCWSTR lpWindowName, DWORD dwStyle, DWORD dwExStyle) {
    return Create(hwndParent, lpWindowName, dwStyle, dwExStyle, 0, 0, 0, 0);
}

HWND CWindowWnd::Create(HWND hwndParent, LPCWSTR lpWindowName, DWORD dwStyle, DWORD dwExStyle, int x, int y, int cx,
                        int cy) {
    // An object has one window at a time; a new one can be created once WM_NCDESTROY has cleared
    // the handle.
    if (GetHWND() || !RegisterWindowClass()) return nullptr;
    ::CreateWindowExW(dwExStyle, GetWindowClassName(), lpWindowName ? lpWindowName : L"", dwStyle, x, y, cx, cy,
                      hwndParent, nullptr, CPaintManagerUI::GetInstance(), this);
    // The handle was stored at WM_NCCREATE; it is null again if creation failed.
    return GetHWND();
}

void CWindowWnd::ShowWindow(bool bShow, bool bTakeFocus) {
    HWND hWnd = GetHWND();
    if (!hWnd) return;
    ::ShowWindow(hWnd, bShow ? (bTakeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() {
    HWND hWnd = GetHWND();
    if (!hWnd) return 0;
    ShowWindow(true, true);
    MSG msg;
    // Tests the local copy of the handle, because m_hWnd turns null during destruction.
    while (::IsWindow(hWnd)) {
        BOOL result = ::GetMessageW(&msg, nullptr, 0, 0);
        if (result == 0) {
            // The outer loop must see the quit message too.
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // GetMessageW returns -1 on error, with no message to dispatch.
        if (result == -1) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    // Read after the window is gone, so the object must outlive the loop: OnFinalMessage must not
    // delete it here. The code stays 0 if no WM_CLOSE came.
    return m_nCloseCode;
}

void CWindowWnd::Close(UINT nRet) {
    PostMessage(WM_CLOSE, nRet, 0);
}

void CWindowWnd::CenterWindow() {
    HWND hWnd = GetHWND();
    if (!hWnd) return;
    RECT rcWindow{};
    ::GetWindowRect(hWnd, &rcWindow);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info)) return;
    const RECT& area = info.rcWork;
    int cx = rcWindow.right - rcWindow.left;
    int cy = rcWindow.bottom - rcWindow.top;
    // A work area from 1920 to 3840 and a window 400 wide give 1920 + (1920 - 400) / 2 = 2680.
    int x = area.left + (area.right - area.left - cx) / 2;
    int y = area.top + (area.bottom - area.top - cy) / 2;
    // A window larger than the work area keeps its top-left corner on it.
    if (x < area.left) x = area.left;
    if (y < area.top) y = area.top;
    ::SetWindowPos(hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CWindowWnd::PostMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // A null handle would post to the calling thread instead.
    HWND hWnd = GetHWND();
    return hWnd && ::PostMessageW(hWnd, uMsg, wParam, lParam);
}

LRESULT CWindowWnd::SendMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    HWND hWnd = GetHWND();
    // Waits for the handler's result; a 0 may also mean that there is no window.
    return hWnd ? ::SendMessageW(hWnd, uMsg, wParam, lParam) : 0;
}

LRESULT CWindowWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(GetHWND(), uMsg, wParam, lParam);
}

void CWindowWnd::OnFinalMessage(HWND) {}

LRESULT CALLBACK CWindowWnd::WindowProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CWindowWnd* self = nullptr;
    if (uMsg == WM_NCCREATE) {
        self = static_cast<CWindowWnd*>(reinterpret_cast<LPCREATESTRUCTW>(lParam)->lpCreateParams);
        // Stored before the first HandleMessage call, whose default passes GetHWND() to
        // DefWindowProc.
        self->m_hWnd.store(hWnd, std::memory_order_release);
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    }
    // Messages sent before WM_NCCREATE (WM_GETMINMAXINFO) and after the
    // object let go of the window get the default treatment.
    if (!self) return ::DefWindowProcW(hWnd, uMsg, wParam, lParam);
    // Noted before the handler runs, since handling WM_CLOSE may destroy the window and end
    // ShowModal's loop.
    if (uMsg == WM_CLOSE) self->m_nCloseCode = static_cast<UINT>(wParam);
    if (uMsg == WM_NCDESTROY) {
        LRESULT result = self->HandleMessage(uMsg, wParam, lParam);
        ::SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        self->m_hWnd.store(nullptr, std::memory_order_release);
        // Comes last: the object is not touched afterwards, and the result is already in a local.
        self->OnFinalMessage(hWnd);
        return result;
    }
    return self->HandleMessage(uMsg, wParam, lParam);
}
