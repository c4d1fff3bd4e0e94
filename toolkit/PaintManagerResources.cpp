// The process-wide part of CPaintManagerUI: instance, resource settings,
// skin archive, UI language and the ordinary message loop.
#include <algorithm>
#include <climits>

#include "base/ModulePath.h"
#include "toolkit/PaintManager.h"
#include "toolkit/SkinArchive.h"
#include "toolkit/TextUtil.h"

namespace {

struct ResourceSettings {
    HINSTANCE hInstance = nullptr;
    int nType = kResourceFile;
    std::wstring strPath;
    std::unique_ptr<CSkinArchive> pArchive;
};

// A local static is built on first use, so the settings exist even for a call made during static
// initialisation. Its construction is thread-safe; later access to the fields has no lock.
ResourceSettings& Settings() {
    static ResourceSettings settings;
    return settings;
}

// Read when the program's static data is set up, before any window exists,
// so every later query agrees.
const LANGID g_langId = ::GetUserDefaultUILanguage();

// Reads the whole file or fails; a short read leaves vecOut empty. An empty file succeeds with no
// bytes.
bool ReadPlainFile(const std::wstring& strPath, std::vector<uint8_t>& vecOut) {
    UniqueHandle file(::CreateFileW(strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size{};
    // Applies the archive's entry limit to plain files before any memory is reserved. The negative
    // check comes first because the cast would turn such a size into a huge one.
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > CSkinArchive::kMaxEntrySize) {
        return false;
    }
    vecOut.resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    while (done < vecOut.size()) {
        DWORD chunk = 0;
        // Reads at most 1 MiB at a time, so the count fits a DWORD: a file of 2.5 MiB takes at
        // least three reads.
        DWORD want = static_cast<DWORD>(std::min<size_t>(vecOut.size() - done, 1u << 20));
        // Zero bytes means the file ended early; without this check the loop would never finish.
        if (!::ReadFile(file.Get(), vecOut.data() + done, want, &chunk, nullptr) || chunk == 0) break;
        done += chunk;
    }
    if (done != vecOut.size()) {
        vecOut.clear();
        return false;
    }
    return true;
}

}  // namespace

void CPaintManagerUI::SetInstance(HINSTANCE hInstance) {
    Settings().hInstance = hInstance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
    HINSTANCE hInstance = Settings().hInstance;
    return hInstance ? hInstance : ::GetModuleHandleW(nullptr);
}

std::wstring CPaintManagerUI::GetInstancePath() {
    const std::wstring folder = ModuleFolder(GetInstance());
    // An empty folder stays empty, since a lone backslash would name the root of the current
    // drive.
    return folder.empty() ? folder : folder + L"\\";
}

void CPaintManagerUI::SetResourceType(int nType) {
    Settings().nType = nType;
}

int CPaintManagerUI::GetResourceType() {
    return Settings().nType;
}

void CPaintManagerUI::SetResourcePath(const std::wstring& strPath) {
    std::wstring path = strPath;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') path += L'\\';
    Settings().strPath = path;
}

std::wstring CPaintManagerUI::GetResourcePath() {
    return Settings().strPath;
}

bool CPaintManagerUI::SetResourceZip(const void* lpData, unsigned int nSize, const char* lpPassword) {
    // The new archive is opened before the old one is destroyed, so the old memory must stay valid
    // until this assignment is done.
    Settings().pArchive = CSkinArchive::Open(lpData, nSize, lpPassword);
    return Settings().pArchive != nullptr;
}

bool CPaintManagerUI::HasResourceZip() {
    return Settings().pArchive != nullptr;
}

HINSTANCE CPaintManagerUI::GetResourceDll() {
    return GetInstance();
}

LANGID CPaintManagerUI::GetLangID() {
    return g_langId;
}

void CPaintManagerUI::MessageLoop() {
    MSG msg;
    for (;;) {
        BOOL result = ::GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW returns -1 on an error, when msg holds nothing to dispatch, so the loop ends
        // as it does for WM_QUIT.
        if (result == 0 || result == -1) break;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

bool CPaintManagerUI::LoadSkinFile(const std::string& strName, std::vector<uint8_t>& vecOut) {
    vecOut.clear();
    if (strName.empty()) return false;
    const ResourceSettings& settings = Settings();
    // A registered archive is final: an entry missing from it is not looked for on disk. The ZIP
    // type without an archive falls through to plain files.
    if (settings.nType == kResourceZipMemory && settings.pArchive) return settings.pArchive->Read(strName, vecOut);
    return ReadPlainFile(settings.strPath + toolkit::Utf8ToWide(strName), vecOut);
}
