#include "toolkit/AccessibleWindow.h"

#include <new>
#include <string>

#include "toolkit/Control.h"
#include "toolkit/PaintManager.h"

namespace toolkit {

namespace {

// A BSTR for the client to free; S_FALSE with null for an empty text, which
// is how an object says it has none.
HRESULT ReturnText(const std::wstring& text, BSTR* pOut) {
    if (!pOut) return E_POINTER;
    *pOut = nullptr;
    if (text.empty()) return S_FALSE;
    *pOut = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *pOut ? S_OK : E_OUTOFMEMORY;
}

HRESULT ReturnChildId(long id, VARIANT* pOut) {
    if (!pOut) return E_POINTER;
    pOut->vt = VT_I4;
    pOut->lVal = id;
    return S_OK;
}

HRESULT ReturnNothing(VARIANT* pOut) {
    if (!pOut) return E_POINTER;
    pOut->vt = VT_EMPTY;
    return S_FALSE;
}

}  // namespace

CAccessibleWindow* CAccessibleWindow::Create(HWND hWnd, const CPaintManagerUI* pManager) {
    return new (std::nothrow) CAccessibleWindow(hWnd, pManager);
}

CAccessibleWindow::CAccessibleWindow(HWND hWnd, const CPaintManagerUI* pManager) : m_hWnd(hWnd), m_pManager(pManager) {
    IAccessible* pStandard = nullptr;
    if (SUCCEEDED(::CreateStdAccessibleObject(hWnd, OBJID_CLIENT, __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&pStandard)))) {
        m_pStandard.Reset(pStandard);
    }
}

void CAccessibleWindow::Disconnect() {
    if (!m_hWnd) return;
    m_hWnd = nullptr;
    m_pManager = nullptr;
    m_pStandard.Reset();
    // Clients' proxies now get RPC_E_DISCONNECTED without reaching here; the
    // window's own reference keeps the object alive through the call.
    ::CoDisconnectObject(static_cast<IAccessible*>(this), 0);
}

long CAccessibleWindow::ChildIdOf(const CPaintManagerUI& manager, const CControlUI* pControl) {
    if (!pControl || !manager.GetRoot()) return 0;
    std::vector<CControlUI*> children;
    manager.GetRoot()->CollectAccessible(children);
    for (size_t i = 0; i < children.size(); ++i) {
        if (children[i] == pControl) return static_cast<long>(i + 1);
    }
    return 0;
}

std::vector<CControlUI*> CAccessibleWindow::Children() const {
    std::vector<CControlUI*> children;
    if (m_pManager && m_pManager->GetRoot()) m_pManager->GetRoot()->CollectAccessible(children);
    return children;
}

HRESULT CAccessibleWindow::Resolve(const VARIANT& varChild, CControlUI** ppControl) const {
    *ppControl = nullptr;
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    if (varChild.vt != VT_I4) return E_INVALIDARG;
    if (varChild.lVal == CHILDID_SELF) return S_OK;
    const std::vector<CControlUI*> children = Children();
    if (varChild.lVal < 1 || static_cast<size_t>(varChild.lVal) > children.size()) return E_INVALIDARG;
    *ppControl = children[static_cast<size_t>(varChild.lVal) - 1];
    return S_OK;
}

RECT CAccessibleWindow::ScreenRect(const CControlUI* pControl) const {
    RECT rc{};
    if (pControl) {
        rc = pControl->GetPos();
    } else {
        ::GetClientRect(m_hWnd, &rc);
    }
    // Window pixels to screen pixels: the client area's origin.
    POINT origin{0, 0};
    ::ClientToScreen(m_hWnd, &origin);
    ::OffsetRect(&rc, origin.x, origin.y);
    return rc;
}

// ---- IUnknown

HRESULT CAccessibleWindow::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == __uuidof(IAccessible)) {
        *ppv = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// COM may release a reference on one of its own threads (a client process
// that went away), so the count is atomic.
ULONG CAccessibleWindow::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&m_nRefs)); }

ULONG CAccessibleWindow::Release() {
    const LONG refs = ::InterlockedDecrement(&m_nRefs);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
}

// ---- IDispatch

HRESULT CAccessibleWindow::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT CAccessibleWindow::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT CAccessibleWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CAccessibleWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- IAccessible

HRESULT CAccessibleWindow::get_accParent(IDispatch** ppdispParent) {
    if (!ppdispParent) return E_POINTER;
    *ppdispParent = nullptr;
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    return m_pStandard ? m_pStandard.Get()->get_accParent(ppdispParent) : S_FALSE;
}

HRESULT CAccessibleWindow::get_accChildCount(long* pcountChildren) {
    if (!pcountChildren) return E_POINTER;
    *pcountChildren = 0;
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    *pcountChildren = static_cast<long>(Children().size());
    return S_OK;
}

HRESULT CAccessibleWindow::get_accChild(VARIANT varChild, IDispatch** ppdispChild) {
    if (!ppdispChild) return E_POINTER;
    *ppdispChild = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    // The children are simple elements of this object, not objects of their own.
    return pControl ? S_FALSE : E_INVALIDARG;
}

HRESULT CAccessibleWindow::get_accName(VARIANT varChild, BSTR* pszName) {
    if (!pszName) return E_POINTER;
    *pszName = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (pControl) return ReturnText(pControl->GetAccessibleName(), pszName);
    // The window is named by its title.
    std::wstring title(static_cast<size_t>(::GetWindowTextLengthW(m_hWnd)) + 1, L'\0');
    title.resize(static_cast<size_t>(::GetWindowTextW(m_hWnd, title.data(), static_cast<int>(title.size()))));
    return ReturnText(title, pszName);
}

HRESULT CAccessibleWindow::get_accValue(VARIANT varChild, BSTR* pszValue) {
    if (!pszValue) return E_POINTER;
    *pszValue = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    const std::wstring value = pControl ? pControl->GetAccessibleValue() : std::wstring();
    if (value.empty()) return DISP_E_MEMBERNOTFOUND;
    return ReturnText(value, pszValue);
}

HRESULT CAccessibleWindow::get_accDescription(VARIANT varChild, BSTR* pszDescription) {
    if (!pszDescription) return E_POINTER;
    *pszDescription = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (!pControl && m_pStandard) return m_pStandard.Get()->get_accDescription(varChild, pszDescription);
    return S_FALSE;
}

HRESULT CAccessibleWindow::get_accRole(VARIANT varChild, VARIANT* pvarRole) {
    if (!pvarRole) return E_POINTER;
    pvarRole->vt = VT_EMPTY;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    return ReturnChildId(pControl ? pControl->GetAccessibleRole() : ROLE_SYSTEM_CLIENT, pvarRole);
}

HRESULT CAccessibleWindow::get_accState(VARIANT varChild, VARIANT* pvarState) {
    if (!pvarState) return E_POINTER;
    pvarState->vt = VT_EMPTY;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (!pControl && m_pStandard) return m_pStandard.Get()->get_accState(varChild, pvarState);
    long state = ::IsWindowVisible(m_hWnd) ? 0 : STATE_SYSTEM_INVISIBLE;
    // Nothing in these windows takes input: their texts and bars are read only.
    if (pControl) state |= STATE_SYSTEM_READONLY;
    return ReturnChildId(state, pvarState);
}

HRESULT CAccessibleWindow::get_accHelp(VARIANT varChild, BSTR* pszHelp) {
    if (!pszHelp) return E_POINTER;
    *pszHelp = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (!pControl && m_pStandard) return m_pStandard.Get()->get_accHelp(varChild, pszHelp);
    return S_FALSE;
}

HRESULT CAccessibleWindow::get_accHelpTopic(BSTR* pszHelpFile, VARIANT varChild, long* pidTopic) {
    if (!pszHelpFile || !pidTopic) return E_POINTER;
    *pszHelpFile = nullptr;
    *pidTopic = 0;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (!pControl && m_pStandard) return m_pStandard.Get()->get_accHelpTopic(pszHelpFile, varChild, pidTopic);
    return S_FALSE;
}

HRESULT CAccessibleWindow::get_accKeyboardShortcut(VARIANT varChild, BSTR* pszKeyboardShortcut) {
    if (!pszKeyboardShortcut) return E_POINTER;
    *pszKeyboardShortcut = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    if (!pControl && m_pStandard) return m_pStandard.Get()->get_accKeyboardShortcut(varChild, pszKeyboardShortcut);
    return S_FALSE;
}

HRESULT CAccessibleWindow::get_accFocus(VARIANT* pvarChild) {
    if (!pvarChild) return E_POINTER;
    pvarChild->vt = VT_EMPTY;
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    // No control takes the focus; the window may have it.
    return m_pStandard ? m_pStandard.Get()->get_accFocus(pvarChild) : S_FALSE;
}

HRESULT CAccessibleWindow::get_accSelection(VARIANT* pvarChildren) {
    if (!pvarChildren) return E_POINTER;
    if (!m_hWnd) {
        pvarChildren->vt = VT_EMPTY;
        return CO_E_OBJNOTCONNECTED;
    }
    return ReturnNothing(pvarChildren);
}

HRESULT CAccessibleWindow::get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) {
    if (!pszDefaultAction) return E_POINTER;
    *pszDefaultAction = nullptr;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    return S_FALSE;
}

HRESULT CAccessibleWindow::accSelect(long, VARIANT varChild) {
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CAccessibleWindow::accLocation(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight, VARIANT varChild) {
    if (!pxLeft || !pyTop || !pcxWidth || !pcyHeight) return E_POINTER;
    *pxLeft = *pyTop = *pcxWidth = *pcyHeight = 0;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    const RECT rc = ScreenRect(pControl);
    *pxLeft = rc.left;
    *pyTop = rc.top;
    *pcxWidth = rc.right - rc.left;
    *pcyHeight = rc.bottom - rc.top;
    return S_OK;
}

HRESULT CAccessibleWindow::accNavigate(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) {
    if (!pvarEndUpAt) return E_POINTER;
    pvarEndUpAt->vt = VT_EMPTY;
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varStart, &pControl);
    if (FAILED(hr)) return hr;
    const long count = static_cast<long>(Children().size());
    if (!pControl) {
        if (navDir == NAVDIR_FIRSTCHILD) return count > 0 ? ReturnChildId(1, pvarEndUpAt) : S_FALSE;
        if (navDir == NAVDIR_LASTCHILD) return count > 0 ? ReturnChildId(count, pvarEndUpAt) : S_FALSE;
        // Siblings of the window are the system's business.
        return m_pStandard ? m_pStandard.Get()->accNavigate(navDir, varStart, pvarEndUpAt) : S_FALSE;
    }
    // The children lie one above the other, in layout order.
    const long id = varStart.lVal;
    switch (navDir) {
    case NAVDIR_NEXT:
    case NAVDIR_DOWN:
        return id < count ? ReturnChildId(id + 1, pvarEndUpAt) : S_FALSE;
    case NAVDIR_PREVIOUS:
    case NAVDIR_UP:
        return id > 1 ? ReturnChildId(id - 1, pvarEndUpAt) : S_FALSE;
    default:
        return S_FALSE;
    }
}

HRESULT CAccessibleWindow::accHitTest(long xLeft, long yTop, VARIANT* pvarChild) {
    if (!pvarChild) return E_POINTER;
    pvarChild->vt = VT_EMPTY;
    if (!m_hWnd) return CO_E_OBJNOTCONNECTED;
    const POINT pt{xLeft, yTop};
    const RECT rcClient = ScreenRect(nullptr);
    if (!::PtInRect(&rcClient, pt)) return ReturnNothing(pvarChild);
    const std::vector<CControlUI*> children = Children();
    for (size_t i = 0; i < children.size(); ++i) {
        const RECT rc = ScreenRect(children[i]);
        if (::PtInRect(&rc, pt)) return ReturnChildId(static_cast<long>(i + 1), pvarChild);
    }
    return ReturnChildId(CHILDID_SELF, pvarChild);
}

HRESULT CAccessibleWindow::accDoDefaultAction(VARIANT varChild) {
    CControlUI* pControl = nullptr;
    HRESULT hr = Resolve(varChild, &pControl);
    if (FAILED(hr)) return hr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CAccessibleWindow::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }

HRESULT CAccessibleWindow::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

}  // namespace toolkit
