// What accessibility clients (screen readers) read of a toolkit window: the
// IAccessible of its client area, answered to WM_GETOBJECT. The window is
// the object itself (child id 0, named by the window's title); the controls
// of its layout that have an accessible role are its children 1, 2 ... in
// layout order, each with its role, name and value.
//
// Everything here runs on the window's thread: the window creates the
// object on the first WM_GETOBJECT and disconnects it when it is destroyed.
// Clients in other processes reach it through COM, which calls it on that
// thread (an apartment the thread must have entered).
//
// The interface's id is always __uuidof(IAccessible), never IID_IAccessible:
// oleacc's import library names that symbol as a function, and the linker
// would take its call thunk for the GUID.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <vector>

#include "base/Handles.h"

class CPaintManagerUI;
class CControlUI;

namespace toolkit {

class CAccessibleWindow final : public IAccessible {
public:
    // A new object with one reference, the caller's.
    static CAccessibleWindow* Create(HWND hWnd, const CPaintManagerUI* pManager);

    // The window is going: every later call fails with CO_E_OBJNOTCONNECTED,
    // and COM drops the references that clients in other processes hold.
    void Disconnect();

    // The accessible child id of a control (0 when clients do not see it).
    static long ChildIdOf(const CPaintManagerUI& manager, const CControlUI* pControl);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IDispatch: no type information; clients use the IAccessible methods.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** ppdispParent) override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* pcountChildren) override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT varChild, IDispatch** ppdispChild) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT varChild, BSTR* pszName) override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT varChild, BSTR* pszValue) override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT varChild, BSTR* pszDescription) override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT varChild, VARIANT* pvarRole) override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT varChild, VARIANT* pvarState) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT varChild, BSTR* pszHelp) override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* pszHelpFile, VARIANT varChild, long* pidTopic) override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT varChild, BSTR* pszKeyboardShortcut) override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* pvarChild) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* pvarChildren) override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT varChild, BSTR* pszDefaultAction) override;
    HRESULT STDMETHODCALLTYPE accSelect(long flagsSelect, VARIANT varChild) override;
    HRESULT STDMETHODCALLTYPE accLocation(long* pxLeft, long* pyTop, long* pcxWidth, long* pcyHeight,
                                          VARIANT varChild) override;
    HRESULT STDMETHODCALLTYPE accNavigate(long navDir, VARIANT varStart, VARIANT* pvarEndUpAt) override;
    HRESULT STDMETHODCALLTYPE accHitTest(long xLeft, long yTop, VARIANT* pvarChild) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT varChild) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT varChild, BSTR szName) override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT varChild, BSTR szValue) override;

private:
    CAccessibleWindow(HWND hWnd, const CPaintManagerUI* pManager);
    ~CAccessibleWindow() = default;

    // The window's children as they are now (the layout may change).
    std::vector<CControlUI*> Children() const;
    // S_OK with the control (null for the window itself), E_INVALIDARG for
    // an id that names nothing, CO_E_OBJNOTCONNECTED once disconnected.
    HRESULT Resolve(const VARIANT& varChild, CControlUI** ppControl) const;
    // The control's rectangle, or the window's client area, in screen pixels.
    RECT ScreenRect(const CControlUI* pControl) const;

    LONG m_nRefs = 1;
    HWND m_hWnd;
    const CPaintManagerUI* m_pManager;
    // The system's object for the same client area: the parent, focus and
    // what lies outside the window come from it.
    UniqueCom<IAccessible> m_pStandard;
};

using UniqueAccessibleWindow = UniqueCom<CAccessibleWindow>;

}  // namespace toolkit
