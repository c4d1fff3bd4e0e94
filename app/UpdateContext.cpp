#include "app/UpdateContext.h"

#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <psapi.h>

#include <algorithm>
#include <memory>
#include <new>

#include "BuildConfig.h"
#include "app/ContextPaths.h"

namespace {

// MAX_PATH plus room for a terminating zero the API may leave out.
constexpr DWORD kPathBufferSize = MAX_PATH + 1;

const char kDefaultClientVersion[] = "1.101";

struct SnapshotTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};

// The main module's file name of a process, or an empty text when the
// process cannot be opened or queried.
std::string ModuleFileNameOfProcess(DWORD processId) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) return std::string();
    char buffer[kPathBufferSize] = {};
    const DWORD length = ::K32GetModuleFileNameExA(process.Get(), nullptr, buffer, kPathBufferSize);
    return std::string(buffer, length);
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
    const size_t slash = path.rfind('\\');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string MutexNameOfClientPath(const std::string& clientExe) {
    std::string name = clientExe;
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    return name;
}

// The fields start from their initial values in the class definition.
CUpdateContext::CUpdateContext() { InitPaths(); }

// The mutex handle closes with m_hMutex, which ends the single-instance lock.
CUpdateContext::~CUpdateContext() = default;

void CUpdateContext::InitPaths() {
    // Failures are not checked: an empty buffer gives an empty updater folder
    // or a client folder at the root of the current drive, as documented.
    char buffer[kPathBufferSize] = {};
    ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    m_strUpdaterDir = FolderOfPath(buffer);

    std::fill(std::begin(buffer), std::end(buffer), '\0');
    ::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer);
    m_strClientDir = std::string(buffer) + "\\" + build_config::kProductName + "_" + build_config::kEditionId;

    // Only the last level is created; a failure shows up in later steps.
    if (!::PathIsDirectoryA(m_strClientDir.c_str())) ::CreateDirectoryA(m_strClientDir.c_str(), nullptr);

    m_strClientExe = m_strClientDir + "\\" + build_config::kProductName + ".exe";
}

bool CUpdateContext::AcquireSingleInstance() {
    const std::string name = MutexNameOfClientPath(m_strClientExe);
    m_hMutex.Reset(::CreateMutexA(nullptr, FALSE, name.c_str()));
    const DWORD error = ::GetLastError();
    // Only an existing mutex means another updater; a mutex that cannot be
    // created at all lets the run go on without a lock.
    return error != ERROR_ALREADY_EXISTS;
}

bool CUpdateContext::IsClientRunning(const std::string& name) const {
    UniqueResource<HANDLE, SnapshotTraits> snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;

    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32First(snapshot.Get(), &entry); more; more = ::Process32Next(snapshot.Get(), &entry)) {
        // Byte comparisons on purpose: a name or path differing in case is
        // another program as far as this check goes.
        if (name != entry.szExeFile) continue;
        const std::string modulePath = ModuleFileNameOfProcess(entry.th32ProcessID);
        if (!modulePath.empty() && modulePath == m_strClientExe) return true;
    }
    return false;
}

std::string ReadClientVersion(const std::string& path) {
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) return kDefaultClientVersion;

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (!buffer || !::GetFileVersionInfoA(path.c_str(), 0, size, buffer.get())) return kDefaultClientVersion;

    // Only the Chinese (PRC) Unicode string table counts; any other language
    // or code page reads as an unknown version.
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(buffer.get(), "\\StringFileInfo\\080404b0\\ProductVersion", &value, &length) ||
        value == nullptr)
        return kDefaultClientVersion;
    return std::string(static_cast<const char*>(value));
}
