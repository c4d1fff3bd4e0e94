// DPI of the main monitor and the rules that scale sizes and pick picture variants.
#pragma once

#include <string>

class CDPI {
public:
    // Effective DPI of the primary monitor (96 when it cannot be told).
    static int GetMainMonitorDPI();
};

namespace toolkit {

// Scale in percent for a DPI: 96 -> 100, 144 -> 150 (MulDiv rounding).
int ScaleFromDpi(int dpi);
// A length given at 100 % scaled to scalePercent.
int ScaleValue(int value, int scalePercent);
// The name of a picture drawn for scalePercent: "bg.png", 150 -> "bg@150.png";
// the name itself at 100 %.
std::string VariantImageName(const std::string& name, int scalePercent);

}  // namespace toolkit
