// Chooses the font family for window text: the layout's face when the system
// has it, otherwise a face the system has that also covers Chinese.
#pragma once

#include <memory>
#include <string>

#include "toolkit/Gdiplus.h"

namespace toolkit {

// Null only when GDI+ has no family at all. Needs GDI+ started.
std::unique_ptr<Gdiplus::FontFamily> ResolveFontFamily(const std::wstring& strFace);

}  // namespace toolkit
