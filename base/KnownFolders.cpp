#include "base/KnownFolders.h"

#include <shlobj.h>

std::wstring KnownFolderPath(const GUID& folderId) {
    PWSTR lpPath = nullptr;
    // The buffer is the caller's to free even when the call fails.
    const HRESULT hr = ::SHGetKnownFolderPath(folderId, 0, nullptr, &lpPath);
    std::wstring path = SUCCEEDED(hr) && lpPath != nullptr ? std::wstring(lpPath) : std::wstring();
    ::CoTaskMemFree(lpPath);
    return path;
}
