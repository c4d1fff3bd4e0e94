// UTF-8 <-> UTF-16 for the toolkit (layouts are UTF-8, the screen is UTF-16).
#pragma once

#include <string>

namespace toolkit {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace toolkit
