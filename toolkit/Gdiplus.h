// GDI+ for the toolkit: the headers in the order mingw-w64 needs them, and the
// library's start-up held for as long as an owner lives.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

class CGdiplusScope {
public:
    CGdiplusScope() noexcept {
        Gdiplus::GdiplusStartupInput input;
        m_bStarted = Gdiplus::GdiplusStartup(&m_token, &input, nullptr) == Gdiplus::Ok;
    }
    ~CGdiplusScope() {
        if (m_bStarted) Gdiplus::GdiplusShutdown(m_token);
    }
    CGdiplusScope(const CGdiplusScope&) = delete;
    CGdiplusScope& operator=(const CGdiplusScope&) = delete;
    bool Started() const noexcept { return m_bStarted; }

private:
    ULONG_PTR m_token = 0;
    bool m_bStarted = false;
};
