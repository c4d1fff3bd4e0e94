// The per-window part of CPaintManagerUI: controls, scale, pictures, font and
// the drawing of frames.
#include "toolkit/PaintManager.h"

#include <shlwapi.h>

#include <climits>
#include <cstring>

#include "toolkit/Control.h"
#include "toolkit/Dpi.h"
#include "toolkit/FontResolver.h"
#include "toolkit/Render.h"

namespace {

// Lets unique_ptr own a COM interface: it drops one reference instead of deleting the object.
// unique_ptr skips its deleter for null, so p needs no check.
struct ComRelease {
    void operator()(IUnknown* p) const noexcept { p->Release(); }
};

// Decodes a picture and copies it into a bitmap of its own, so that nothing
// refers to the encoded bytes afterwards.
std::unique_ptr<Gdiplus::Bitmap> DecodePicture(const std::vector<uint8_t>& vecData) {
    // SHCreateMemStream takes a 32-bit length, so a larger buffer would be cut short by the cast
    // below.
    if (vecData.empty() || vecData.size() > UINT_MAX) return nullptr;
    // Declared before the decoded bitmap so that it is released after it; GDI+ may read from the
    // stream for as long as that bitmap exists.
    std::unique_ptr<IStream, ComRelease> stream(
        ::SHCreateMemStream(vecData.data(), static_cast<UINT>(vecData.size())));
    if (!stream) return nullptr;
    std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream.get()));
    // FromStream can return an object that failed to decode, so a non-null pointer alone proves
    // nothing.
    if (!decoded || decoded->GetLastStatus() != Gdiplus::Ok) return nullptr;
    UINT cx = decoded->GetWidth();
    UINT cy = decoded->GetHeight();
    if (cx == 0 || cy == 0) return nullptr;
    auto copy = std::make_unique<Gdiplus::Bitmap>(static_cast<INT>(cx), static_cast<INT>(cy), PixelFormat32bppPARGB);
    if (copy->GetLastStatus() != Gdiplus::Ok) return nullptr;
    Gdiplus::Graphics graphics(copy.get());
    // Source copy writes colour and alpha as they are instead of blending them with the new
    // bitmap.
    graphics.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    graphics.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    // The explicit pixel size keeps GDI+ from scaling the picture by the resolution stored in it.
    if (graphics.DrawImage(decoded.get(), 0, 0, static_cast<INT>(cx), static_cast<INT>(cy)) != Gdiplus::Ok) {
        return nullptr;
    }
    return copy;
}

std::unique_ptr<Gdiplus::Bitmap> LoadPicture(const std::string& strName) {
    std::vector<uint8_t> data;
    if (!CPaintManagerUI::LoadSkinFile(strName, data)) return nullptr;
    return DecodePicture(data);
}

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
    // Controls, fonts and pictures go before GDI+ is shut down.
    m_pRoot.reset();
    m_mapImages.clear();
    m_pFont.reset();
    m_pFontFamily.reset();
}

void CPaintManagerUI::Init(HWND hWnd) {
    m_hWnd = hWnd;
}

// Destroys an earlier tree, so pointers from GetRoot or FindControl become invalid. A null root is
// allowed and leaves the window without controls.
void CPaintManagerUI::AttachRoot(std::unique_ptr<CControlUI> pRoot) {
    m_pRoot = std::move(pRoot);
    if (m_pRoot) m_pRoot->SetManager(this);
    Invalidate();
}

CControlUI* CPaintManagerUI::FindControl(const std::wstring& strName) const {
    if (!m_pRoot || strName.empty()) return nullptr;
    return m_pRoot->FindControl(strName);
}

// Cached pictures and the font belong to the old scale, so they are dropped and rebuilt on demand
// by GetImage and GetFont; pointers handed out earlier dangle after this call. The font family
// does not depend on the scale and stays. A DPI of zero or less changes nothing.
void CPaintManagerUI::SetDPI(int nDpi) {
    if (nDpi <= 0) return;
    m_nDpi = nDpi;
    m_nScale = toolkit::ScaleFromDpi(nDpi);
    m_mapImages.clear();
    m_pFont.reset();
    // Until an initial size has been set it is zero, and a DPI change then only records the new
    // scale.
    if (m_hWnd && m_szInit.cx > 0 && m_szInit.cy > 0) {
        ::SetWindowPos(m_hWnd, nullptr, 0, 0, Scale(m_szInit.cx), Scale(m_szInit.cy),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Invalidate();
}

int CPaintManagerUI::Scale(int nValue) const {
    return toolkit::ScaleValue(nValue, m_nScale);
}

// A size of zero or less keeps the current one. The size is stored unscaled; GetFont applies the
// scale.
void CPaintManagerUI::SetDefaultFont(const std::wstring& strFace, int nSize) {
    m_strFontFace = strFace;
    if (nSize > 0) m_nFontSize = nSize;
    m_pFont.reset();
    m_pFontFamily.reset();
    Invalidate();
}

// The cache key is the requested name, not the variant's, which works because SetDPI empties the
// map whenever the scale may change. The map owns the picture; callers only borrow it.
Gdiplus::Bitmap* CPaintManagerUI::GetImage(const std::string& strFile) {
    auto found = m_mapImages.find(strFile);
    if (found != m_mapImages.end()) return found->second.get();
    std::unique_ptr<Gdiplus::Bitmap> picture;
    if (m_nScale != 100) picture = LoadPicture(toolkit::VariantImageName(strFile, m_nScale));
    // The fallback keeps its own pixel size; CRenderContext::DrawImage stretches it to the target.
    if (!picture) picture = LoadPicture(strFile);
    // A missing picture is remembered too, so it is not looked for every frame.
    Gdiplus::Bitmap* result = picture.get();
    // The raw pointer was taken first because this move empties the local one.
    m_mapImages.emplace(strFile, std::move(picture));
    return result;
}

// Builds the font on first use and keeps it until the scale or the face changes. A failure is not
// cached, so the next call tries again.
Gdiplus::Font* CPaintManagerUI::GetFont() {
    if (m_pFont) return m_pFont.get();
    if (!m_gdiplus.Started()) return nullptr;
    if (!m_pFontFamily) m_pFontFamily = toolkit::ResolveFontFamily(m_strFontFace);
    if (!m_pFontFamily) return nullptr;
    // The size is already scaled, so the unit is pixels; a point size would be scaled by GDI+ as
    // well.
    auto font = std::make_unique<Gdiplus::Font>(m_pFontFamily.get(), static_cast<Gdiplus::REAL>(Scale(m_nFontSize)),
                                                Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    if (font->GetLastStatus() != Gdiplus::Ok) return nullptr;
    m_pFont = std::move(font);
    return m_pFont.get();
}

void CPaintManagerUI::Invalidate() {
    if (!m_hWnd || m_bRenderPending) return;
    // The flag is set only when the post succeeded. Otherwise no message would arrive to clear it,
    // and every later redraw would be blocked.
    if (::PostMessageW(m_hWnd, kRenderMessage, 0, 0)) m_bRenderPending = true;
}

void CPaintManagerUI::Render() {
    if (!m_hWnd || !m_gdiplus.Started()) return;
    RECT rcClient{};
    ::GetClientRect(m_hWnd, &rcClient);
    int cx = rcClient.right - rcClient.left;
    int cy = rcClient.bottom - rcClient.top;
    if (cx <= 0 || cy <= 0 || !m_surface.Resize(cx, cy)) return;
    // Layout runs for each frame, so controls follow the current client size and scale.
    if (m_pRoot) m_pRoot->SetPos(rcClient);

    Gdiplus::Bitmap canvas(cx, cy, PixelFormat32bppPARGB);
    if (canvas.GetLastStatus() != Gdiplus::Ok) return;
    {
        // The block ends the life of the Graphics object, so its drawing is finished before
        // LockBits reads the canvas.
        Gdiplus::Graphics graphics(&canvas);
        // Pixels that no control touches keep alpha 0, which leaves them see-through in a layered
        // window.
        graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
        graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        graphics.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
        graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
        graphics.SetTextRenderingHint(static_cast<Gdiplus::TextRenderingHint>(m_nTextRenderingHint));
        toolkit::CRenderContext context(graphics, *this);
        if (m_pRoot) m_pRoot->DoPaint(context);
    }

    // The window's bits are premultiplied BGRA, which is what GDI+ calls PARGB.
    Gdiplus::Rect all(0, 0, cx, cy);
    Gdiplus::BitmapData data{};
    if (canvas.LockBits(&all, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data) != Gdiplus::Ok) return;
    // Rows are copied one by one because GDI+ chooses its own stride, which may exceed the row
    // length or be negative. The surface has no padding: at cx = 200 a row is 800 bytes, and its
    // offset is y * 200 because GetBits counts in pixels.
    for (int y = 0; y < cy; ++y) {
        std::memcpy(m_surface.GetBits() + static_cast<size_t>(y) * cx,
                    static_cast<const uint8_t*>(data.Scan0) + static_cast<ptrdiff_t>(y) * data.Stride,
                    static_cast<size_t>(cx) * 4);
    }
    canvas.UnlockBits(&data);

    // A layered window gets the frame at once, with per-pixel alpha and its position unchanged.
    // Otherwise the window is only marked dirty, and WM_PAINT copies the surface later.
    if (m_bLayered) {
        SIZE size{cx, cy};
        POINT ptSource{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(m_hWnd, nullptr, nullptr, &size, m_surface.GetDC(), &ptSource, 0, &blend, ULW_ALPHA);
    } else {
        ::InvalidateRect(m_hWnd, nullptr, FALSE);
    }
}

// On false both outputs are left as they were.
bool CPaintManagerUI::CopyRenderedPixels(std::vector<uint32_t>& vecPixels, SIZE& size) const {
    if (!m_surface.IsValid()) return false;
    size = m_surface.GetSize();
    // GDI may still be writing to the DIB section.
    ::GdiFlush();
    const uint32_t* bits = m_surface.GetBits();
    vecPixels.assign(bits, bits + static_cast<size_t>(size.cx) * size.cy);
    return true;
}

bool CPaintManagerUI::HandlePaintMessage(UINT uMsg, WPARAM wParam, LPARAM, LRESULT& lResult) {
    switch (uMsg) {
    case kRenderMessage:
        // Cleared before drawing, so an Invalidate made while the controls are drawn posts a new
        // message instead of being lost.
        m_bRenderPending = false;
        Render();
        lResult = 0;
        return true;
    case WM_SIZE:
        // Returns false so that the default handling sees the size change too.
        Invalidate();
        return false;
    case WM_ERASEBKGND:
        // Claims the background as erased, since the frame covers the whole client area and
        // erasing first would flicker.
        lResult = 1;
        return true;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run for layered windows too: they validate the update region,
        // without which WM_PAINT would keep coming.
        HDC hdc = ::BeginPaint(m_hWnd, &ps);
        // A layered window shows what UpdateLayeredWindow was given.
        if (hdc && !m_bLayered) {
            if (!m_surface.IsValid()) Render();
            if (m_surface.IsValid()) {
                ::BitBlt(hdc, 0, 0, m_surface.GetSize().cx, m_surface.GetSize().cy, m_surface.GetDC(), 0, 0, SRCCOPY);
            }
        }
        ::EndPaint(m_hWnd, &ps);
        lResult = 0;
        return true;
    }
    case WM_PRINTCLIENT:
        // Copies the last frame into the caller's DC without drawing a new one.
        if (m_surface.IsValid()) {
            ::BitBlt(reinterpret_cast<HDC>(wParam), 0, 0, m_surface.GetSize().cx, m_surface.GetSize().cy,
                     m_surface.GetDC(), 0, 0, SRCCOPY);
        }
        lResult = 0;
        return true;
    default:
        return false;
    }
}
