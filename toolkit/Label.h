// A line of text (colour, padding, alignment) and the progress bar built on it.
#pragma once

#include <cstdint>

#include "toolkit/Control.h"
#include "toolkit/Render.h"

class CLabelUI : public CControlUI {
public:
    LPCWSTR GetClass() const override { return L"Label"; }
    // A static text: its name is its text.
    int GetAccessibleRole() const override;

    uint32_t GetTextColor() const { return m_dwTextColor; }
    void SetTextColor(uint32_t argb);
    // Space kept free around the text inside the control, in 96-DPI units.
    const RECT& GetTextPadding() const { return m_rcTextPadding; }
    void SetTextPadding(const RECT& rc);

    void SetAttribute(const std::string& strName, const std::string& strValue) override;
    void DoPaint(toolkit::CRenderContext& context) override;

protected:
    void PaintText(toolkit::CRenderContext& context);

    uint32_t m_dwTextColor = 0xFF000000u;
    RECT m_rcTextPadding{};
    toolkit::HAlign m_hAlign = toolkit::HAlign::kLeft;
    toolkit::VAlign m_vAlign = toolkit::VAlign::kCenter;
};

// A horizontal bar filled from the left in proportion to its value.
class CProgressUI : public CLabelUI {
public:
    LPCWSTR GetClass() const override { return L"Progress"; }
    // A progress bar: its value is the percentage as a standard progress
    // control gives it ("50%").
    int GetAccessibleRole() const override;
    std::wstring GetAccessibleValue() const override;

    int GetMinValue() const { return m_nMin; }
    int GetMaxValue() const { return m_nMax; }
    int GetValue() const { return m_nValue; }
    void SetMinValue(int nMin);
    void SetMaxValue(int nMax);
    // Values outside min..max are held at the nearer end.
    void SetValue(int nValue);

    uint32_t GetForeColor() const { return m_dwForeColor; }
    void SetForeColor(uint32_t argb);
    // Radii of the bar's rounded ends, in 96-DPI units.
    void SetBorderRound(SIZE szRound);

    // Width in pixels of the filled part for a bar width.
    int FilledWidth(int nBarWidth) const;

    void SetAttribute(const std::string& strName, const std::string& strValue) override;
    void DoPaint(toolkit::CRenderContext& context) override;

private:
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
    uint32_t m_dwForeColor = 0;
    SIZE m_szBorderRound{};
};
