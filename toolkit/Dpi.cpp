/*
 * Finds the primary monitor's DPI and does the arithmetic that turns a DPI into a percentage, a
 * length into pixels and a picture name into its scaled variant.
 */
#include "toolkit/Dpi.h"

#include <windows.h>
#include <shellscalingapi.h>

#include "base/Handles.h"

int CDPI::GetMainMonitorDPI() {
    HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT dpiX = 0, dpiY = 0;
    if (monitor && SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)) && dpiY > 0) {
        return static_cast<int>(dpiY);
    }
    // Without per-monitor support the screen DC still knows the system DPI.
    WindowDc screen(nullptr);
    int dpi = screen.Get() ? ::GetDeviceCaps(screen.Get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

namespace toolkit {

int ScaleFromDpi(int dpi) {
    // MulDiv rounds to the nearest whole number: 120 DPI gives 125.
    return ::MulDiv(dpi, 100, USER_DEFAULT_SCREEN_DPI);
}

int ScaleValue(int value, int scalePercent) {
    return ::MulDiv(value, scalePercent, 100);
}

std::string VariantImageName(const std::string& name, int scalePercent) {
    if (scalePercent == 100) return name;
    std::string suffix = "@" + std::to_string(scalePercent);
    size_t slash = name.find_last_of("/\\");
    size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder, not an extension: "a.b/bg" at 150 becomes
    // "a.b/bg@150".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

}  // namespace toolkit
