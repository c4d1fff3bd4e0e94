#include "commit/ClientFolder.h"

#include "base/Charset.h"
#include "base/LongPath.h"
#include "base/InstallFiles.h"
#include "ledger/InstallNames.h"

namespace {

// Pauses between tries of a step that met a lock: about two seconds in all.
constexpr DWORD kBusyPausesMs[] = {50, 100, 200, 300, 400, 450, 500};

bool IsBusyError(DWORD dwError) {
    // Access denied also comes from a file whose deletion or replacement is
    // still pending, or that a scanner holds.
    return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION || dwError == ERROR_ACCESS_DENIED;
}

}  // namespace

bool RetryWhileBusy(const std::function<bool()>& step) {
    if (step()) return true;
    for (DWORD dwPause : kBusyPausesMs) {
        if (!IsBusyError(::GetLastError())) return false;
        ::Sleep(dwPause);
        if (step()) return true;
    }
    return false;
}

ClientFolder ClientFolder::FromAnsi(const std::string& ansiDir) {
    ClientFolder folder;
    folder.m_path = LongFullPath(ansiDir);
    if (folder.m_path.empty()) return folder;
    folder.m_ansi = ansiDir;
    folder.m_staging = folder.Own(kStagingFolderName);
    return folder;
}

std::wstring ClientFolder::Join(const std::string& utf8Relative) const { return JoinRelativeUtf8(m_path, utf8Relative); }

std::wstring ClientFolder::Own(const char* lpName) const { return m_path + L"\\" + Utf8ToWide(lpName); }

std::wstring ClientFolder::InStaging(const std::string& utf8Relative) const {
    return JoinRelativeUtf8(m_staging, utf8Relative);
}

bool ClientFolder::MoveAside(const std::wstring& from, const std::wstring& to) const {
    // A rename within one volume: read-only, hidden and system files and
    // empty folders move as they are, their attributes with them.
    return RetryWhileBusy([&] { return ::MoveFileExW(from.c_str(), to.c_str(), 0) != FALSE; });
}

bool ClientFolder::PutBack(const std::wstring& backup, const std::wstring& to) const {
    return RetryWhileBusy([&] { return ::MoveFileExW(backup.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE; });
}

bool ClientFolder::Remove(const std::wstring& path) const { return RemoveTree(path); }
