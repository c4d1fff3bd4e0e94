/*
 * Converts text with two calls to the Windows API each way, the first measuring and the second
 * filling a string of that size; empty, oversized or failed input gives an empty string.
 */
#include "toolkit/TextUtil.h"

#include <windows.h>

#include <climits>

namespace toolkit {

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX) return std::wstring();
    // With an explicit length n counts no terminator: the two bytes of "é" give n = 1.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty() || text.size() > INT_MAX) return std::string();
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string narrow(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

}  // namespace toolkit
