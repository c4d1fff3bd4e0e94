#include "base/ModulePath.h"

namespace {

// The longest path Win32 hands out, in characters.
constexpr DWORD kMaxPathChars = 32768;

}  // namespace

std::wstring ModuleFilePath(HMODULE hModule) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(hModule, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        // A path that does not fit comes back cut, with n equal to the size.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= kMaxPathChars) return std::wstring();
        path.resize(path.size() * 2);
    }
}

std::wstring ModuleFolder(HMODULE hModule) {
    const std::wstring path = ModuleFilePath(hModule);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}
