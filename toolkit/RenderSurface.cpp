/*
 * Gives one block of pixels two ways in, GDI through the memory DC and plain code through the bits
 * pointer.
 */
#include "toolkit/RenderSurface.h"

bool CRenderSurface::Resize(int cx, int cy) {
    if (cx <= 0 || cy <= 0) return false;
    if (IsValid() && m_size.cx == cx && m_size.cy == cy) return true;
    // The DC goes first because a bitmap cannot be deleted while selected into one.
    m_dc.Reset();
    m_bitmap.Reset();
    m_pBits = nullptr;
    m_size = SIZE{};

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = cx;
    info.bmiHeader.biHeight = -cy;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* pBits = nullptr;
    UniqueGdiObject bitmap(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pBits, nullptr, 0));
    if (!bitmap || !pBits) return false;
    UniqueMemoryDc dc(::CreateCompatibleDC(nullptr));
    if (!dc) return false;
    ::SelectObject(dc.Get(), bitmap.Get());
    // Members are set only after every step succeeded, so a failure leaves the surface invalid.
    m_bitmap = std::move(bitmap);
    m_dc = std::move(dc);
    m_pBits = static_cast<uint32_t*>(pBits);
    m_size = SIZE{cx, cy};
    return true;
}
