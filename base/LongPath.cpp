#include "base/LongPath.h"

#include <windows.h>

#include "base/Charset.h"

namespace {

// A full path in the "\\?\" form ("\\?\UNC\" for a share). Win32 takes such
// paths literally: the caller joins only checked parts with backslashes.
// Relative paths and paths already in that form are returned unchanged.
std::wstring LongPathForm(const std::wstring& path) {
    if (path.compare(0, 4, L"\\\\?\\") == 0) return path;
    if (path.size() > 2 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
    if (path.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    return path;
}

}  // namespace

std::wstring LongFullPath(const std::wstring& wide) {
    if (wide.empty()) return wide;
    // GetFullPathNameW also turns "/" into "\" and resolves "." and "..",
    // which the "\\?\" form would take literally.
    DWORD dwLen = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (dwLen == 0) return std::wstring();
    std::wstring full(dwLen, L'\0');
    dwLen = ::GetFullPathNameW(wide.c_str(), dwLen, &full[0], nullptr);
    if (dwLen == 0 || dwLen >= full.size()) return std::wstring();
    full.resize(dwLen);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    return LongPathForm(full);
}

std::wstring JoinRelativeUtf8(const std::wstring& folder, const std::string& relativeName) {
    std::wstring path = folder;
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    bool bNewSegment = true;
    for (wchar_t c : CodePageToWide(CP_UTF8, relativeName)) {
        if (c == L'/' || c == L'\\') {
            bNewSegment = true;
            continue;
        }
        if (bNewSegment) path.push_back(L'\\');
        bNewSegment = false;
        path.push_back(c);
    }
    return path;
}
