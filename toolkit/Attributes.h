// Parsers for the attribute values of window layouts (plain text in, values out).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace toolkit {

// "150,150" -> {150, 150}; needs exactly two whole numbers.
std::optional<SIZE> ParseSize(std::string_view value);
// "16,0,46,0" -> {16, 0, 46, 0}; needs exactly four whole numbers.
std::optional<RECT> ParseRect(std::string_view value);
// "#AARRGGBB" or "#RRGGBB" (opaque) -> 0xAARRGGBB.
std::optional<uint32_t> ParseColor(std::string_view value);
// A whole number, optionally signed, nothing else around it.
std::optional<int> ParseInt(std::string_view value);
// "true" (any case) is true, everything else false.
bool ParseBool(std::string_view value);
// The picture of an image attribute: "file='bg.png'" or a bare "bg.png".
std::string ParseImageFile(std::string_view value);

}  // namespace toolkit
