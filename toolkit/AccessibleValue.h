// The value a progress bar gives accessibility clients. Plain C++: tested
// natively too.
#pragma once

#include <string>

namespace toolkit {

// The bar's position as a percentage of its range, the way a standard
// progress control reports it: a whole number and a percent sign ("50%").
// The position is held inside the range and the percentage rounded to the
// nearest whole number (as MulDiv rounds). A range whose maximum is not
// above its minimum reads "0%", as the bar then shows nothing filled.
std::wstring ProgressPercentText(int nMin, int nMax, int nValue);

}  // namespace toolkit
