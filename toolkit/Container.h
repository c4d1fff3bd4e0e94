// Controls that hold other controls, and the vertical and horizontal layouts.
#pragma once

#include <memory>
#include <vector>

#include "toolkit/Control.h"

class CContainerUI : public CControlUI {
public:
    LPCWSTR GetClass() const override { return L"Container"; }

    void Add(std::unique_ptr<CControlUI> pControl);
    int GetCount() const { return static_cast<int>(m_vecItems.size()); }
    CControlUI* GetItemAt(int nIndex) const;

    CControlUI* FindControl(const std::wstring& strName) override;
    void CollectAccessible(std::vector<CControlUI*>& vecOut) override;
    void SetManager(CPaintManagerUI* pManager) override;
    void DoPaint(toolkit::CRenderContext& context) override;

protected:
    std::vector<std::unique_ptr<CControlUI>> m_vecItems;
};

// Children stacked top to bottom: fixed heights first, the rest shared.
class CVerticalLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override { return L"VerticalLayout"; }
    void SetPos(const RECT& rc) override;
};

// Children side by side, left to right: fixed widths first, the rest shared.
class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCWSTR GetClass() const override { return L"HorizontalLayout"; }
    void SetPos(const RECT& rc) override;
};

namespace toolkit {

// One child along a layout's axis, in pixels: its fixed length (0 = share)
// and the padding before and after it.
struct AxisItem {
    int fixed = 0;
    int padBefore = 0;
    int padAfter = 0;
};

// Start and end of every item along an axis of the given length starting at
// start. Items without a fixed length share what is left equally (the last
// one takes the odd pixels); nothing is shared when nothing is left.
std::vector<std::pair<int, int>> ArrangeAxis(int start, int length, const std::vector<AxisItem>& items);

}  // namespace toolkit
