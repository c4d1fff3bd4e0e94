// A 32-bit top-down DIB section selected into a memory DC: the frame that a
// window shows (layered windows hand it to UpdateLayeredWindow).
#pragma once

#include <windows.h>
#include <objbase.h>  // Handles.h uses COM initialisation

#include <cstdint>

#include "base/Handles.h"

class CRenderSurface {
public:
    // Makes the surface cx by cy pixels; keeps it when the size is unchanged.
    bool Resize(int cx, int cy);
    HDC GetDC() const { return m_dc.Get(); }
    uint32_t* GetBits() const { return m_pBits; }
    SIZE GetSize() const { return m_size; }
    bool IsValid() const { return m_pBits != nullptr; }

private:
    // The bitmap is declared before the DC so the DC goes first.
    UniqueGdiObject m_bitmap;
    UniqueMemoryDc m_dc;
    uint32_t* m_pBits = nullptr;
    SIZE m_size{};
};
