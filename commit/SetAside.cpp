#include "commit/SetAside.h"

#include <cstdio>

#include "base/FileOps.h"
#include "base/LongPath.h"
#include "base/LoggedName.h"
#include "base/RunLog.h"
#include "commit/InstallFiles.h"

namespace {

// Two set-aside folders made within the same second get "-2", "-3", ...
constexpr unsigned kMaxNameTries = 100;

std::string LocalStamp() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return stamp;
}

}  // namespace

SetAsideFolder::SetAsideFolder(const ClientFolder& folder, const char* lpPrefix, const char* lpLogPrefix)
    : m_folder(folder), m_lpPrefix(lpPrefix), m_lpLogPrefix(lpLogPrefix) {}

bool SetAsideFolder::Create() {
    const std::string base = std::string(m_lpPrefix) + LocalStamp();
    for (unsigned n = 1; n <= kMaxNameTries; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        const std::wstring path = m_folder.Own(name.c_str());
        if (::CreateDirectoryW(path.c_str(), nullptr)) {
            m_name = name;
            m_path = path;
            return true;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    ::SetLastError(ERROR_ALREADY_EXISTS);
    return false;
}

StepResult SetAsideFolder::Keep(const std::wstring& from, const std::string& relative, const char* lpWhy) {
    if (!Used() && !Create()) return StepResult::FailedNow();
    const std::wstring to = JoinRelativeUtf8(m_path, relative);
    const size_t nSlash = to.rfind(L'\\');
    if (nSlash > m_path.size()) {
        if (const StepResult made = CreateFolderTree(to.substr(0, nSlash)); !made) return made;
    }
    uint64_t nFiles = 0;
    const uint64_t nBytes = TreeBytes(from, nFiles);
    if (!m_folder.MoveAside(from, to)) return StepResult::FailedNow();
    ++m_nItems;
    m_nBytes += nBytes;
    runlog::Printf("%s: %s set aside in %s (%llu bytes%s): %s", m_lpLogPrefix, ShortenedForLog(relative).c_str(),
                   m_name.c_str(), static_cast<unsigned long long>(nBytes),
                   nFiles > 1 ? (", " + std::to_string(nFiles) + " files").c_str() : "", lpWhy);
    return StepResult::Done();
}
