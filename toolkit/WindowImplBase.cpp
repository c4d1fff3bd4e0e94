#include "toolkit/WindowImplBase.h"

#include <windowsx.h>

#include "base/ModulePath.h"
#include "toolkit/Control.h"
#include "toolkit/DialogBuilder.h"
#include "toolkit/TextUtil.h"

namespace {

// Without its layout a window has nothing to show and the program cannot go
// on: tell the user and end the process.
[[noreturn]] void FailLayout(const std::wstring& strFile, const std::string& strReason) {
    std::wstring text = L"The window layout \"" + strFile + L"\" could not be loaded: " +
                        toolkit::Utf8ToWide(strReason) + L".";
    std::wstring title = ModuleFilePath();
    const size_t slash = title.find_last_of(L"\\/");
    // Leaves the bare file name as the title: C:\app\tool.exe becomes tool.exe.
    if (slash != std::wstring::npos) title.erase(0, slash + 1);
    ::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
    ::ExitProcess(1);
}

}  // namespace

WindowImplBase::~WindowImplBase() {
    // A window destroyed with its object (no WM_DESTROY reaches it then).
    DisconnectAccessible();
}

void WindowImplBase::NotifyAccessibleEvent(DWORD dwEvent, const CControlUI* pControl) {
    HWND hWnd = GetHWND();
    if (!hWnd) return;
    const long childId = pControl ? toolkit::CAccessibleWindow::ChildIdOf(m_pm, pControl) : CHILDID_SELF;
    if (pControl && childId == CHILDID_SELF) return;  // a control clients do not see
    ::NotifyWinEvent(dwEvent, hWnd, OBJID_CLIENT, childId);
}

LRESULT WindowImplBase::OnGetObject(WPARAM wParam, LPARAM lParam) {
    // The object id is a 32-bit value in the low half of lParam.
    if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT || m_bAccessibleGone) {
        return ::DefWindowProcW(GetHWND(), WM_GETOBJECT, wParam, lParam);
    }
    if (!m_pAccessible) m_pAccessible.Reset(toolkit::CAccessibleWindow::Create(GetHWND(), &m_pm));
    if (!m_pAccessible) return ::DefWindowProcW(GetHWND(), WM_GETOBJECT, wParam, lParam);
    // The client gets its own reference through the returned value.
    return ::LresultFromObject(__uuidof(IAccessible), wParam, static_cast<IAccessible*>(m_pAccessible.Get()));
}

void WindowImplBase::DisconnectAccessible() {
    m_bAccessibleGone = true;
    if (m_pAccessible) m_pAccessible.Get()->Disconnect();
    m_pAccessible.Reset();
}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, BOOL&) {
    return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    BOOL bHandled = FALSE;
    LRESULT lResult = MessageHandler(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lResult;

    bHandled = TRUE;
    switch (uMsg) {
    case WM_CREATE: lResult = OnCreate(uMsg, wParam, lParam, bHandled); break;
    case WM_CLOSE: lResult = OnClose(uMsg, wParam, lParam, bHandled); break;
    case WM_DESTROY:
        // The controls go with the window: clients must not reach them later.
        DisconnectAccessible();
        lResult = OnDestroy(uMsg, wParam, lParam, bHandled);
        break;
    case WM_GETOBJECT: lResult = OnGetObject(wParam, lParam); break;
    case WM_NCHITTEST: lResult = OnNcHitTest(uMsg, wParam, lParam, bHandled); break;
    case WM_NCCALCSIZE:
        // The whole window is client area: no frame, even with WS_BORDER.
        lResult = 0;
        break;
    case WM_NCPAINT: lResult = 0; break;
    case WM_NCACTIVATE:
        // Nothing to repaint in a frame that does not exist.
        lResult = ::IsIconic(GetHWND()) ? ::DefWindowProcW(GetHWND(), uMsg, wParam, lParam) : TRUE;
        break;
    case WM_DPICHANGED: {
        m_pm.SetDPI(HIWORD(wParam));
        const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
        ::SetWindowPos(GetHWND(), nullptr, suggested->left, suggested->top, 0, 0,
                       SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        lResult = 0;
        break;
    }
    default: bHandled = FALSE; break;
    }
    if (bHandled) return lResult;

    lResult = HandleCustomMessage(uMsg, wParam, lParam, bHandled);
    if (bHandled) return lResult;
    if (m_pm.HandlePaintMessage(uMsg, wParam, lParam, lResult)) return lResult;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    HWND hWnd = GetHWND();
    // The paint manager needs the window first: without a handle its Invalidate and Render do
    // nothing.
    m_pm.Init(hWnd);
    std::wstring file = GetSkinFolder() + GetSkinFile();
    std::string reason;
    std::unique_ptr<CControlUI> root = toolkit::LoadLayout(toolkit::WideToUtf8(file), m_pm, &reason);
    if (!root) FailLayout(file, reason);
    m_pm.AttachRoot(std::move(root));

    // The style must be in place before Render, because UpdateLayeredWindow fails on a window
    // without it.
    if (m_pm.IsLayered()) {
        ::SetWindowLongPtrW(hWnd, GWL_EXSTYLE, ::GetWindowLongPtrW(hWnd, GWL_EXSTYLE) | WS_EX_LAYERED);
    }
    SIZE size = m_pm.GetInitSize();
    // Without an initial size the window keeps the size it was created with.
    if (size.cx > 0 && size.cy > 0) {
        ::SetWindowPos(hWnd, nullptr, 0, 0, m_pm.Scale(size.cx), m_pm.Scale(size.cy),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Runs when the controls exist and the size is set, but before the first frame, so changes
    // made here already show in it.
    InitWindow();
    // A layered window shows nothing until it has been given a frame.
    m_pm.Render();
    bHandled = TRUE;
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // DefWindowProc destroys the window.
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnNcHitTest(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
    bHandled = TRUE;
    HWND hWnd = GetHWND();
    // These macros keep the sign; screen coordinates are negative on a monitor left of or above
    // the primary one.
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ::ScreenToClient(hWnd, &pt);
    RECT rcClient{};
    ::GetClientRect(hWnd, &rcClient);
    const RECT& caption = m_pm.GetCaptionRect();
    // The right value is an inset from the right edge, while the other three are offsets from the
    // left or top. With a client width of 400, scale 100 and a caption of 0, 0, 40, 30, the window
    // drags at x 0 to 359 and y 0 to 29.
    if (pt.x >= rcClient.left + m_pm.Scale(caption.left) && pt.x < rcClient.right - m_pm.Scale(caption.right) &&
        pt.y >= rcClient.top + m_pm.Scale(caption.top) && pt.y < rcClient.top + m_pm.Scale(caption.bottom)) {
        return HTCAPTION;
    }
    return HTCLIENT;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = FALSE;
    return 0;
}
