// The paint manager: the process-wide resource settings (instance, skin
// archive, UI language, message loop) and, per window, its controls, DPI
// scale, pictures, font and drawing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Gdiplus.h"
#include "toolkit/Render.h"
#include "toolkit/RenderSurface.h"

class CControlUI;

// Where layouts and pictures come from.
enum : int {
    kResourceFile = 1,       // plain files in the resource path
    kResourceZipMemory = 4,  // a ZIP archive held in memory (SetResourceZip)
};

class CPaintManagerUI {
public:
    // ---- Process-wide settings. They are written by the main thread before
    // any other thread starts and only read afterwards.
    static void SetInstance(HINSTANCE hInstance);
    static HINSTANCE GetInstance();
    // The folder of the instance's module, ending in a backslash.
    static std::wstring GetInstancePath();
    static void SetResourceType(int nType);
    static int GetResourceType();
    // The folder of plain skin files; a backslash is added when missing.
    static void SetResourcePath(const std::wstring& strPath);
    static std::wstring GetResourcePath();
    // Opens the skin archive over the caller's memory (which must stay valid
    // while registered) and keeps it open; replaces an earlier one. False,
    // with no archive registered, when the data is not a ZIP archive.
    static bool SetResourceZip(const void* lpData, unsigned int nSize, const char* lpPassword = nullptr);
    static bool HasResourceZip();
    // The module whose resources hold the skin: the program's own.
    static HINSTANCE GetResourceDll();
    // The user's default UI language, read once when the program starts.
    static LANGID GetLangID();
    // Dispatches messages until WM_QUIT.
    static void MessageLoop();
    // A skin file by its name in the archive: from the archive when one is
    // registered for the ZIP resource type, otherwise the plain file of that
    // name in the resource path.
    static bool LoadSkinFile(const std::string& strName, std::vector<uint8_t>& vecOut);

    // ---- One window. Everything below is used on the window's thread.
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    void Init(HWND hWnd);
    HWND GetPaintWindow() const { return m_hWnd; }

    // Takes over the control tree built from the window's layout.
    void AttachRoot(std::unique_ptr<CControlUI> pRoot);
    CControlUI* GetRoot() const { return m_pRoot.get(); }
    // The control with exactly this name, or null.
    CControlUI* FindControl(const std::wstring& strName) const;

    // Sets the window's DPI: sizes, fonts and pictures follow, and the
    // window takes its layout size at the new scale.
    void SetDPI(int nDpi);
    int GetDPI() const { return m_nDpi; }
    // Scale in percent (MulDiv(dpi, 100, 96)).
    int GetScale() const { return m_nScale; }
    // A length in 96-DPI units at the window's scale.
    int Scale(int nValue) const;

    // Window attributes of the layout, in 96-DPI units.
    void SetInitSize(SIZE size) { m_szInit = size; }
    SIZE GetInitSize() const { return m_szInit; }
    // Left, top, right inset and bottom of the area that drags the window.
    void SetCaptionRect(const RECT& rc) { m_rcCaption = rc; }
    const RECT& GetCaptionRect() const { return m_rcCaption; }
    // A layered window takes its shape from the alpha of what is drawn.
    void SetLayered(bool bLayered) { m_bLayered = bLayered; }
    bool IsLayered() const { return m_bLayered; }
    void SetUseGdiplusText(bool bUse) { m_bGdiplusText = bUse; }
    bool IsUseGdiplusText() const { return m_bGdiplusText; }
    void SetGdiplusTextRenderingHint(int nHint) { m_nTextRenderingHint = nHint; }
    int GetGdiplusTextRenderingHint() const { return m_nTextRenderingHint; }
    // The window's text font: face name and pixel size at 100 %.
    void SetDefaultFont(const std::wstring& strFace, int nSize);

    // The picture for the window's scale: the "@<scale>" variant when the
    // skin has it, the 100 % picture otherwise; null when neither exists.
    Gdiplus::Bitmap* GetImage(const std::string& strFile);
    Gdiplus::Font* GetFont();

    // Schedules one layout and redraw of the whole window, pictures
    // included (posted, so changes are batched).
    void Invalidate();
    // Schedules a redraw of the texts and bars that lie in rc (window
    // pixels) over the kept pictures; the rest of the frame stays. An empty
    // rc (a control not laid out yet) redraws the whole window.
    void InvalidateArea(const RECT& rc);
    // Draws what was invalidated now and shows the result: after a layout
    // change the whole frame, otherwise only the changed area.
    void Render();
    // The last drawn frame: premultiplied BGRA pixels, top-down rows.
    bool CopyRenderedPixels(std::vector<uint32_t>& vecPixels, SIZE& size) const;

    // Drawing-related messages of the window; true when handled.
    bool HandlePaintMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult);

    static constexpr UINT kRenderMessage = WM_USER + 0x100;

private:
    // Declared first, so GDI+ outlives every picture and font below.
    CGdiplusScope m_gdiplus;
    HWND m_hWnd = nullptr;
    std::unique_ptr<CControlUI> m_pRoot;
    int m_nDpi = USER_DEFAULT_SCREEN_DPI;
    int m_nScale = 100;
    SIZE m_szInit{};
    RECT m_rcCaption{};
    bool m_bLayered = false;
    bool m_bGdiplusText = false;
    int m_nTextRenderingHint = 0;
    std::wstring m_strFontFace;
    int m_nFontSize = 12;
    std::unique_ptr<Gdiplus::FontFamily> m_pFontFamily;
    std::unique_ptr<Gdiplus::Font> m_pFont;
    std::map<std::string, std::unique_ptr<Gdiplus::Bitmap>> m_mapImages;
    CRenderSurface m_surface;
    // GDI+'s view of the surface's pixels: frames are drawn straight into
    // the bits the window is shown from.
    std::unique_ptr<Gdiplus::Bitmap> m_pCanvas;
    // The pictures layer of the current layout, pixel for pixel as in the
    // surface; an area is redrawn by copying it back and drawing the texts
    // and bars over it.
    std::vector<uint32_t> m_vecPictures;
    bool m_bFullRedraw = true;
    RECT m_rcDirty{};
    bool m_bRenderPending = false;

    // Draws one layer over the canvas, limited to rcArea.
    void PaintLayer(toolkit::Layer layer, const RECT& rcArea, bool bWhole);
    // Hands the area of the surface to the window.
    void Present(const RECT& rcArea, bool bWhole);
};
