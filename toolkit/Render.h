// Drawing of controls with GDI+: pictures, single-line text and filled rounded bars.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "toolkit/Gdiplus.h"

class CPaintManagerUI;

namespace toolkit {

enum class HAlign { kLeft, kCenter, kRight };
enum class VAlign { kTop, kCenter, kBottom };

// One frame being drawn: the target and the window's paint manager, which
// holds the window's scale, pictures and font.
class CRenderContext {
public:
    CRenderContext(Gdiplus::Graphics& graphics, CPaintManagerUI& manager) : m_graphics(graphics), m_manager(manager) {}

    CPaintManagerUI& Manager() const { return m_manager; }
    int Scale(int value) const;

    // Draws a skin picture stretched over rc; a missing picture draws nothing.
    void DrawImage(const std::string& strFile, const RECT& rc);
    // Draws one line of text inside rc, cut with an ellipsis when too long.
    void DrawText(const std::wstring& strText, const RECT& rc, uint32_t argb, HAlign hAlign, VAlign vAlign);
    // Fills rc with rounded ends; the radii shrink to fit small rectangles.
    void FillRoundRect(const RECT& rc, int nRadiusX, int nRadiusY, uint32_t argb);

private:
    Gdiplus::Graphics& m_graphics;
    CPaintManagerUI& m_manager;
};

}  // namespace toolkit
