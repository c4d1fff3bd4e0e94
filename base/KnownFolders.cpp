#include "base/KnownFolders.h"

#include <shlobj.h>

#include "base/Handles.h"

std::wstring KnownFolderPath(const GUID& folderId) {
    PWSTR lpPath = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(folderId, 0, nullptr, &lpPath);
    // The buffer is the caller's to free even when the call fails.
    const UniqueCoTaskString owned(lpPath);
    return SUCCEEDED(hr) && owned ? std::wstring(owned.Get()) : std::wstring();
}
