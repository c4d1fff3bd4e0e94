#include "toolkit/Render.h"

#include <algorithm>

#include "toolkit/PaintManager.h"

namespace toolkit {
namespace {

Gdiplus::Color ToColor(uint32_t argb) {
    return Gdiplus::Color(static_cast<Gdiplus::ARGB>(argb));
}

// Near is left and far is right only because DrawText sets no right-to-left flag on its format.
Gdiplus::StringAlignment ToAlignment(HAlign align) {
    switch (align) {
    case HAlign::kCenter: return Gdiplus::StringAlignmentCenter;
    case HAlign::kRight: return Gdiplus::StringAlignmentFar;
    default: return Gdiplus::StringAlignmentNear;
    }
}

Gdiplus::StringAlignment ToAlignment(VAlign align) {
    switch (align) {
    case VAlign::kTop: return Gdiplus::StringAlignmentNear;
    case VAlign::kBottom: return Gdiplus::StringAlignmentFar;
    default: return Gdiplus::StringAlignmentCenter;
    }
}

}  // namespace

int CRenderContext::Scale(int value) const {
    return m_manager.Scale(value);
}

bool CRenderContext::Touches(const RECT& rc) const {
    RECT common{};
    return ::IntersectRect(&common, &rc, &m_rcArea) != FALSE;
}

void CRenderContext::DrawImage(const std::string& strFile, const RECT& rc) {
    int cx = rc.right - rc.left;
    int cy = rc.bottom - rc.top;
    if (cx <= 0 || cy <= 0) return;
    Gdiplus::Bitmap* picture = m_manager.GetImage(strFile);
    if (!picture) return;
    // The real pixel size is used as the source, so a scaled variant and the 100 % picture both
    // fill rc completely.
    INT srcCx = static_cast<INT>(picture->GetWidth());
    INT srcCy = static_cast<INT>(picture->GetHeight());
    // Edge pixels are mirrored instead of faded when the picture is stretched.
    Gdiplus::ImageAttributes attributes;
    attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
    Gdiplus::InterpolationMode previous = m_graphics.GetInterpolationMode();
    // At equal sizes, such as 24 by 24 into 24 by 24, pixels are copied one to one, where bicubic
    // filtering could soften them.
    if (srcCx == cx && srcCy == cy) m_graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    m_graphics.DrawImage(picture, Gdiplus::Rect(rc.left, rc.top, cx, cy), 0, 0, srcCx, srcCy, Gdiplus::UnitPixel,
                         &attributes);
    // The Graphics object is shared by the whole frame, so the mode is put back for the next
    // drawing.
    m_graphics.SetInterpolationMode(previous);
}

void CRenderContext::DrawText(const std::wstring& strText, const RECT& rc, uint32_t argb, HAlign hAlign,
                              VAlign vAlign) {
    if (strText.empty() || rc.right <= rc.left || rc.bottom <= rc.top) return;
    Gdiplus::Font* font = m_manager.GetFont();
    if (!font) return;
    Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisCharacter);
    format.SetAlignment(ToAlignment(hAlign));
    format.SetLineAlignment(ToAlignment(vAlign));
    Gdiplus::SolidBrush brush(ToColor(argb));
    Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(rc.left), static_cast<Gdiplus::REAL>(rc.top),
                          static_cast<Gdiplus::REAL>(rc.right - rc.left), static_cast<Gdiplus::REAL>(rc.bottom - rc.top));
    // The length is capped before the cast because DrawString takes an INT and reads -1 as
    // null-terminated text.
    m_graphics.DrawString(strText.c_str(), static_cast<INT>(std::min<size_t>(strText.size(), INT32_MAX)), font, layout,
                          &format, &brush);
}

void CRenderContext::FillRoundRect(const RECT& rc, int nRadiusX, int nRadiusY, uint32_t argb) {
    Gdiplus::REAL x = static_cast<Gdiplus::REAL>(rc.left);
    Gdiplus::REAL y = static_cast<Gdiplus::REAL>(rc.top);
    Gdiplus::REAL cx = static_cast<Gdiplus::REAL>(rc.right - rc.left);
    Gdiplus::REAL cy = static_cast<Gdiplus::REAL>(rc.bottom - rc.top);
    if (cx <= 0 || cy <= 0) return;
    Gdiplus::SolidBrush brush(ToColor(argb));
    // Each radius is limited to half its side: a 100 by 6 bar with radii 4 and 4 gets 4 and 3, so
    // the arcs meet without overlapping.
    Gdiplus::REAL rx = std::min(static_cast<Gdiplus::REAL>(nRadiusX), cx / 2);
    Gdiplus::REAL ry = std::min(static_cast<Gdiplus::REAL>(nRadiusY), cy / 2);
    // Arcs need a box with a real size, so a missing radius on either axis gives a plain
    // rectangle.
    if (rx <= 0 || ry <= 0) {
        m_graphics.FillRectangle(&brush, x, y, cx, cy);
        return;
    }
    Gdiplus::GraphicsPath path;
    // Each arc is a quarter of the ellipse in its box, with angles running clockwise from the
    // right. Going round from the top left lets GDI+ join the arcs with straight edges;
    // CloseFigure adds the left one.
    path.AddArc(x, y, 2 * rx, 2 * ry, 180, 90);
    path.AddArc(x + cx - 2 * rx, y, 2 * rx, 2 * ry, 270, 90);
    path.AddArc(x + cx - 2 * rx, y + cy - 2 * ry, 2 * rx, 2 * ry, 0, 90);
    path.AddArc(x, y + cy - 2 * ry, 2 * rx, 2 * ry, 90, 90);
    path.CloseFigure();
    m_graphics.FillPath(&brush, &path);
}

}  // namespace toolkit
