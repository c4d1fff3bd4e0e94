#include "toolkit/Control.h"

#include "toolkit/Attributes.h"
#include "toolkit/PaintManager.h"
#include "toolkit/Render.h"
#include "toolkit/TextUtil.h"

void CControlUI::SetText(const std::wstring& strText) {
    if (m_strText == strText) return;
    m_strText = strText;
    InvalidateContent();
}

void CControlUI::SetBkImage(const std::string& strFile) {
    m_strBkImage = strFile;
    Invalidate();
}

void CControlUI::SetFixedWidth(int cx) {
    m_nFixedWidth = cx < 0 ? 0 : cx;
    Invalidate();
}

void CControlUI::SetFixedHeight(int cy) {
    m_nFixedHeight = cy < 0 ? 0 : cy;
    Invalidate();
}

void CControlUI::SetPadding(const RECT& rc) {
    m_rcPadding = rc;
    Invalidate();
}

void CControlUI::SetAttribute(const std::string& strName, const std::string& strValue) {
    if (strName == "name") {
        SetName(toolkit::Utf8ToWide(strValue));
    } else if (strName == "text") {
        SetText(toolkit::Utf8ToWide(strValue));
    } else if (strName == "bkimage") {
        SetBkImage(toolkit::ParseImageFile(strValue));
    } else if (strName == "width") {
        // A value that does not parse leaves the current width alone; height and padding work the
        // same way.
        if (auto n = toolkit::ParseInt(strValue)) SetFixedWidth(*n);
    } else if (strName == "height") {
        if (auto n = toolkit::ParseInt(strValue)) SetFixedHeight(*n);
    } else if (strName == "padding") {
        if (auto rc = toolkit::ParseRect(strValue)) SetPadding(*rc);
    }
}

CControlUI* CControlUI::FindControl(const std::wstring& strName) {
    // Unnamed controls never match, not even a search for an empty name.
    if (!m_strName.empty() && m_strName == strName) return this;
    return nullptr;
}

std::wstring CControlUI::GetAccessibleName() const {
    return m_strAccessibleName.empty() ? m_strText : m_strAccessibleName;
}

void CControlUI::CollectAccessible(std::vector<CControlUI*>& vecOut) {
    if (GetAccessibleRole() != 0) vecOut.push_back(this);
}

void CControlUI::Invalidate() {
    // A control not yet attached to a manager has no window to redraw.
    if (m_pManager) m_pManager->Invalidate();
}

void CControlUI::InvalidateContent() {
    if (m_pManager) m_pManager->InvalidateArea(m_rcItem);
}

void CControlUI::DoPaint(toolkit::CRenderContext& context) {
    if (context.GetLayer() == toolkit::Layer::kPictures && !m_strBkImage.empty()) {
        context.DrawImage(m_strBkImage, m_rcItem);
    }
}
