#include "ui/SkinResource.h"

#include <windows.h>

#include "toolkit/PaintManager.h"

namespace {

constexpr int kSkinResourceId = 104;
const wchar_t kSkinResourceType[] = L"ZIPRES";

}  // namespace

bool RegisterSkinArchive(const char* lpPassword) {
    CPaintManagerUI::SetResourceType(kResourceZipMemory);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());

    HMODULE module = CPaintManagerUI::GetResourceDll();
    HRSRC found = ::FindResourceExW(module, kSkinResourceType, MAKEINTRESOURCEW(kSkinResourceId),
                                    MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED));
    if (!found) found = ::FindResourceW(module, MAKEINTRESOURCEW(kSkinResourceId), kSkinResourceType);
    if (!found) return false;
    // A loaded resource is part of the mapped module image: it stays valid
    // for the whole run and has nothing to free (FreeResource does nothing
    // on 32- and 64-bit Windows).
    HGLOBAL loaded = ::LoadResource(module, found);
    DWORD size = ::SizeofResource(module, found);
    if (!loaded || size == 0) return false;
    const void* data = ::LockResource(loaded);
    if (!data) return false;
    return CPaintManagerUI::SetResourceZip(data, size, lpPassword);
}
