#include "toolkit/Label.h"

#include <oleacc.h>

#include <algorithm>

#include "toolkit/AccessibleValue.h"
#include "toolkit/Attributes.h"
#include "toolkit/PaintManager.h"

int CLabelUI::GetAccessibleRole() const {
    return ROLE_SYSTEM_STATICTEXT;
}

void CLabelUI::SetTextColor(uint32_t argb) {
    m_dwTextColor = argb;
    InvalidateContent();
}

void CLabelUI::SetTextPadding(const RECT& rc) {
    m_rcTextPadding = rc;
    InvalidateContent();
}

void CLabelUI::SetAttribute(const std::string& strName, const std::string& strValue) {
    if (strName == "textcolor") {
        if (auto color = toolkit::ParseColor(strValue)) SetTextColor(*color);
    } else if (strName == "textpadding") {
        if (auto rc = toolkit::ParseRect(strValue)) SetTextPadding(*rc);
    } else if (strName == "valign") {
        if (strValue == "top") m_vAlign = toolkit::VAlign::kTop;
        else if (strValue == "vcenter") m_vAlign = toolkit::VAlign::kCenter;
        else if (strValue == "bottom") m_vAlign = toolkit::VAlign::kBottom;
        InvalidateContent();
    } else if (strName == "align") {
        if (strValue == "left") m_hAlign = toolkit::HAlign::kLeft;
        else if (strValue == "center") m_hAlign = toolkit::HAlign::kCenter;
        else if (strValue == "right") m_hAlign = toolkit::HAlign::kRight;
        InvalidateContent();
    } else {
        CControlUI::SetAttribute(strName, strValue);
    }
}

void CLabelUI::DoPaint(toolkit::CRenderContext& context) {
    CControlUI::DoPaint(context);
    if (context.GetLayer() == toolkit::Layer::kContent) PaintText(context);
}

void CLabelUI::PaintText(toolkit::CRenderContext& context) {
    if (m_strText.empty()) return;
    // Works on a copy, since m_rcItem must stay the rectangle the parent layout set.
    RECT rc = m_rcItem;
    rc.left += context.Scale(m_rcTextPadding.left);
    rc.top += context.Scale(m_rcTextPadding.top);
    rc.right -= context.Scale(m_rcTextPadding.right);
    rc.bottom -= context.Scale(m_rcTextPadding.bottom);
    // Padding can use up all the room, and then no text is drawn.
    if (rc.right <= rc.left || rc.bottom <= rc.top) return;
    context.DrawText(m_strText, rc, m_dwTextColor, m_hAlign, m_vAlign);
}

int CProgressUI::GetAccessibleRole() const {
    return ROLE_SYSTEM_PROGRESSBAR;
}

std::wstring CProgressUI::GetAccessibleValue() const {
    return toolkit::ProgressPercentText(m_nMin, m_nMax, m_nValue);
}

void CProgressUI::SetMinValue(int nMin) {
    m_nMin = nMin;
    InvalidateContent();
}

void CProgressUI::SetMaxValue(int nMax) {
    m_nMax = nMax;
    InvalidateContent();
}

void CProgressUI::SetValue(int nValue) {
    int lo = std::min(m_nMin, m_nMax);
    int hi = std::max(m_nMin, m_nMax);
    nValue = std::clamp(nValue, lo, hi);
    if (nValue == m_nValue) return;
    m_nValue = nValue;
    InvalidateContent();
}

void CProgressUI::SetForeColor(uint32_t argb) {
    m_dwForeColor = argb;
    InvalidateContent();
}

void CProgressUI::SetBorderRound(SIZE szRound) {
    m_szBorderRound = szRound;
    InvalidateContent();
}

// Scales the value's share of the range to pixels, rounding down: 50 in 0..200 on a 300 pixel bar
// gives 50 * 300 / 200 = 75. An empty or reversed range gives 0.
int CProgressUI::FilledWidth(int nBarWidth) const {
    if (m_nMax <= m_nMin || nBarWidth <= 0) return 0;
    // Clamped again because changing min or max does not adjust the stored value. The 64-bit
    // arithmetic keeps the difference and the product below from overflowing, even for the full
    // int range.
    long long part = std::clamp(m_nValue, m_nMin, m_nMax) - static_cast<long long>(m_nMin);
    return static_cast<int>(part * nBarWidth / (static_cast<long long>(m_nMax) - m_nMin));
}

void CProgressUI::SetAttribute(const std::string& strName, const std::string& strValue) {
    if (strName == "min") {
        if (auto n = toolkit::ParseInt(strValue)) SetMinValue(*n);
    } else if (strName == "max") {
        if (auto n = toolkit::ParseInt(strValue)) SetMaxValue(*n);
    } else if (strName == "value") {
        if (auto n = toolkit::ParseInt(strValue)) SetValue(*n);
    } else if (strName == "forecolor") {
        if (auto color = toolkit::ParseColor(strValue)) SetForeColor(*color);
    } else if (strName == "borderround") {
        if (auto size = toolkit::ParseSize(strValue)) SetBorderRound(*size);
    } else {
        CLabelUI::SetAttribute(strName, strValue);
    }
}

void CProgressUI::DoPaint(toolkit::CRenderContext& context) {
    CControlUI::DoPaint(context);
    if (context.GetLayer() != toolkit::Layer::kContent) return;
    int filled = FilledWidth(m_rcItem.right - m_rcItem.left);
    if (filled > 0 && (m_dwForeColor >> 24) != 0) {
        RECT rcFill{m_rcItem.left, m_rcItem.top, m_rcItem.left + filled, m_rcItem.bottom};
        context.FillRoundRect(rcFill, context.Scale(m_szBorderRound.cx), context.Scale(m_szBorderRound.cy),
                              m_dwForeColor);
    }
    PaintText(context);
}
