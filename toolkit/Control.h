// The control base: name, text, background picture and the size wishes that
// layouts honour. Sizes are kept in 96-DPI units and scaled when laid out.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class CPaintManagerUI;

namespace toolkit {
class CRenderContext;
}

class CControlUI {
public:
    CControlUI() = default;
    virtual ~CControlUI() = default;
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    virtual LPCWSTR GetClass() const { return L"Control"; }

    const std::wstring& GetName() const { return m_strName; }
    void SetName(const std::wstring& strName) { m_strName = strName; }
    const std::wstring& GetText() const { return m_strText; }
    virtual void SetText(const std::wstring& strText);

    const std::string& GetBkImage() const { return m_strBkImage; }
    void SetBkImage(const std::string& strFile);

    // 0 means "share what the layout has left".
    int GetFixedWidth() const { return m_nFixedWidth; }
    void SetFixedWidth(int cx);
    int GetFixedHeight() const { return m_nFixedHeight; }
    void SetFixedHeight(int cy);
    // Space kept free around the control inside its layout (left, top, right, bottom).
    const RECT& GetPadding() const { return m_rcPadding; }
    void SetPadding(const RECT& rc);

    // Position in window pixels, set by the parent layout.
    const RECT& GetPos() const { return m_rcItem; }
    virtual void SetPos(const RECT& rc) { m_rcItem = rc; }

    // A layout attribute with its UTF-8 value; unknown attributes are ignored.
    virtual void SetAttribute(const std::string& strName, const std::string& strValue);

    // This control or one inside it with exactly this name.
    virtual CControlUI* FindControl(const std::wstring& strName);

    // What an accessibility client reads of the control: its role (an
    // oleacc ROLE_SYSTEM_* value; 0 for controls clients do not see, such
    // as layouts and pictures), its name (the name set here, else its text)
    // and its value (empty when it has none).
    virtual int GetAccessibleRole() const { return 0; }
    virtual std::wstring GetAccessibleName() const;
    void SetAccessibleName(const std::wstring& strName) { m_strAccessibleName = strName; }
    virtual std::wstring GetAccessibleValue() const { return std::wstring(); }
    // Adds, in layout order, this control and those inside it that clients
    // see: they are the window's accessible children 1, 2 ...
    virtual void CollectAccessible(std::vector<CControlUI*>& vecOut);

    virtual void SetManager(CPaintManagerUI* pManager) { m_pManager = pManager; }
    CPaintManagerUI* GetManager() const { return m_pManager; }
    // Asks the window to lay out and draw itself again soon: sizes or
    // pictures changed.
    void Invalidate();
    // Asks the window to draw this control's text or bar again soon, over
    // the pictures it keeps; the rest of the window stays as it is.
    void InvalidateContent();

    // Draws the context's layer: a control's picture lies in the first
    // layer, beneath every text and bar of the window.
    virtual void DoPaint(toolkit::CRenderContext& context);

protected:
    CPaintManagerUI* m_pManager = nullptr;
    std::wstring m_strName;
    std::wstring m_strText;
    std::wstring m_strAccessibleName;
    std::string m_strBkImage;
    int m_nFixedWidth = 0;
    int m_nFixedHeight = 0;
    RECT m_rcPadding{};
    RECT m_rcItem{};
};
