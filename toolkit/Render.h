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

// A frame is drawn in two layers: the pictures of every control (drawn once
// per layout and kept), then every text and bar over them (drawn again,
// only where something changed).
enum class Layer { kPictures, kContent };

// One layer of a frame being drawn: the target, the window's paint manager
// (which holds the window's scale, pictures and font) and the area being
// drawn, in window pixels.
class CRenderContext {
public:
    CRenderContext(Gdiplus::Graphics& graphics, CPaintManagerUI& manager, Layer layer, const RECT& rcArea)
        : m_graphics(graphics), m_manager(manager), m_layer(layer), m_rcArea(rcArea) {}

    CPaintManagerUI& Manager() const { return m_manager; }
    int Scale(int value) const;
    Layer GetLayer() const { return m_layer; }
    // Whether anything drawn inside rc can show in the area being drawn.
    bool Touches(const RECT& rc) const;

    // Draws a skin picture stretched over rc; a missing picture draws nothing.
    void DrawImage(const std::string& strFile, const RECT& rc);
    // Draws one line of text inside rc, cut with an ellipsis when too long.
    void DrawText(const std::wstring& strText, const RECT& rc, uint32_t argb, HAlign hAlign, VAlign vAlign);
    // Fills rc with rounded ends; the radii shrink to fit small rectangles.
    void FillRoundRect(const RECT& rc, int nRadiusX, int nRadiusY, uint32_t argb);

private:
    Gdiplus::Graphics& m_graphics;
    CPaintManagerUI& m_manager;
    Layer m_layer;
    RECT m_rcArea;
};

}  // namespace toolkit
