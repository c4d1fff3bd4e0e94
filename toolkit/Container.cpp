#include "toolkit/Container.h"

#include <algorithm>

#include "toolkit/PaintManager.h"

void CContainerUI::Add(std::unique_ptr<CControlUI> pControl) {
    if (!pControl) return;
    // SetManager is virtual, so adding a container hands the manager to its whole subtree. If this
    // container has no manager yet, the child gets null until a later SetManager passes one down.
    pControl->SetManager(m_pManager);
    m_vecItems.push_back(std::move(pControl));
    Invalidate();
}

CControlUI* CContainerUI::GetItemAt(int nIndex) const {
    if (nIndex < 0 || nIndex >= GetCount()) return nullptr;
    return m_vecItems[static_cast<size_t>(nIndex)].get();
}

// Depth first and in the order of adding, so the first of several controls with the same name
// wins.
CControlUI* CContainerUI::FindControl(const std::wstring& strName) {
    if (CControlUI* self = CControlUI::FindControl(strName)) return self;
    for (auto& item : m_vecItems) {
        if (CControlUI* found = item->FindControl(strName)) return found;
    }
    return nullptr;
}

void CContainerUI::CollectAccessible(std::vector<CControlUI*>& vecOut) {
    CControlUI::CollectAccessible(vecOut);
    for (auto& item : m_vecItems) item->CollectAccessible(vecOut);
}

void CContainerUI::SetManager(CPaintManagerUI* pManager) {
    CControlUI::SetManager(pManager);
    for (auto& item : m_vecItems) item->SetManager(pManager);
}

void CContainerUI::DoPaint(toolkit::CRenderContext& context) {
    CControlUI::DoPaint(context);
    for (auto& item : m_vecItems) {
        if (context.Touches(item->GetPos())) item->DoPaint(context);
    }
}

namespace {

int ScaleBy(const CPaintManagerUI* pManager, int value) {
    return pManager ? pManager->Scale(value) : value;
}

}  // namespace

void CVerticalLayoutUI::SetPos(const RECT& rc) {
    CControlUI::SetPos(rc);
    std::vector<toolkit::AxisItem> axis;
    for (auto& item : m_vecItems) {
        const RECT& pad = item->GetPadding();
        axis.push_back({ScaleBy(m_pManager, item->GetFixedHeight()), ScaleBy(m_pManager, pad.top),
                        ScaleBy(m_pManager, pad.bottom)});
    }
    auto spans = toolkit::ArrangeAxis(rc.top, rc.bottom - rc.top, axis);
    for (size_t i = 0; i < m_vecItems.size(); ++i) {
        CControlUI& item = *m_vecItems[i];
        const RECT& pad = item.GetPadding();
        int left = rc.left + ScaleBy(m_pManager, pad.left);
        int right = rc.right - ScaleBy(m_pManager, pad.right);
        // A fixed width can only narrow the child. With left 10, right 300 and a width of 100 at
        // 150 %, right becomes min(300, 160) = 160.
        if (item.GetFixedWidth() > 0) right = std::min(right, left + ScaleBy(m_pManager, item.GetFixedWidth()));
        // When the padding exceeds the layout's width, max gives an empty rectangle instead of one
        // with right before left.
        item.SetPos(RECT{left, spans[i].first, std::max(left, right), spans[i].second});
    }
}

void CHorizontalLayoutUI::SetPos(const RECT& rc) {
    CControlUI::SetPos(rc);
    std::vector<toolkit::AxisItem> axis;
    for (auto& item : m_vecItems) {
        const RECT& pad = item->GetPadding();
        axis.push_back({ScaleBy(m_pManager, item->GetFixedWidth()), ScaleBy(m_pManager, pad.left),
                        ScaleBy(m_pManager, pad.right)});
    }
    auto spans = toolkit::ArrangeAxis(rc.left, rc.right - rc.left, axis);
    for (size_t i = 0; i < m_vecItems.size(); ++i) {
        CControlUI& item = *m_vecItems[i];
        const RECT& pad = item.GetPadding();
        int top = rc.top + ScaleBy(m_pManager, pad.top);
        int bottom = rc.bottom - ScaleBy(m_pManager, pad.bottom);
        if (item.GetFixedHeight() > 0) bottom = std::min(bottom, top + ScaleBy(m_pManager, item.GetFixedHeight()));
        item.SetPos(RECT{spans[i].first, top, spans[i].second, std::max(top, bottom)});
    }
}

namespace toolkit {

// The first pass totals fixed lengths and padding, the second walks pos along the axis. The result
// has one span per item in the same order, which lets both SetPos methods index spans and children
// together.
std::vector<std::pair<int, int>> ArrangeAxis(int start, int length, const std::vector<AxisItem>& items) {
    int used = 0;
    int shared = 0;
    for (const AxisItem& item : items) {
        used += item.fixed + item.padBefore + item.padAfter;
        if (item.fixed <= 0) ++shared;
    }
    // When fixed lengths and padding overrun the axis, sharing items get 0 and the fixed ones keep
    // their size, running past the end.
    int left = std::max(0, length - used);
    int each = shared > 0 ? left / shared : 0;
    // Three sharing items on 101 free pixels get 33 each with 2 odd pixels, so the last one is 35
    // long.
    int odd = shared > 0 ? left - each * shared : 0;

    std::vector<std::pair<int, int>> spans;
    spans.reserve(items.size());
    int pos = start;
    int sharedSeen = 0;
    for (const AxisItem& item : items) {
        pos += item.padBefore;
        int size = item.fixed;
        if (item.fixed <= 0) {
            ++sharedSeen;
            size = each + (sharedSeen == shared ? odd : 0);
        }
        spans.emplace_back(pos, pos + size);
        pos += size + item.padAfter;
    }
    return spans;
}

}  // namespace toolkit
