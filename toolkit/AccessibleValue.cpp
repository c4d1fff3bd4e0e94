#include "toolkit/AccessibleValue.h"

#include <algorithm>

namespace toolkit {

std::wstring ProgressPercentText(int nMin, int nMax, int nValue) {
    const long long lo = nMin;
    const long long hi = nMax;
    long long percent = 0;
    if (hi > lo) {
        const long long part = std::clamp<long long>(nValue, lo, hi) - lo;
        percent = (part * 100 + (hi - lo) / 2) / (hi - lo);
    }
    return std::to_wstring(percent) + L"%";
}

}  // namespace toolkit
