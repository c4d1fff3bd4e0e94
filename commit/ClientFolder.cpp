#include "commit/ClientFolder.h"

#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/LongPath.h"
#include "ledger/InstallNames.h"

ClientFolder ClientFolder::From(const std::wstring& dir) {
    ClientFolder folder;
    folder.m_path = LongFullPath(dir);
    if (folder.m_path.empty()) return folder;
    folder.m_plain = dir;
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

StepResult ClientFolder::Remove(const std::wstring& path) const { return RemoveTree(path); }
