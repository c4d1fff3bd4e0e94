#include "base/FileOps.h"

#include <windows.h>

#include <vector>

#include "base/Handles.h"

namespace {

// Pauses between tries of a step that met a lock: about two seconds in all.
constexpr DWORD kBusyPausesMs[] = {50, 100, 200, 300, 400, 450, 500};


std::wstring ParentOf(const std::wstring& path) {
    const size_t nSlash = path.find_last_of(L"\\/");
    return nSlash == std::wstring::npos ? std::wstring() : path.substr(0, nSlash);
}

}  // namespace

bool IsBusyError(DWORD dwError) {
    return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION || dwError == ERROR_ACCESS_DENIED;
}

StepResult RetryWhileBusy(const std::function<StepResult()>& step) {
    StepResult result = step();
    for (DWORD dwPause : kBusyPausesMs) {
        if (result || !IsBusyError(result.dwError)) return result;
        ::Sleep(dwPause);
        result = step();
    }
    return result;
}

bool RetryWhileBusy(const std::function<bool()>& step) {
    // The step's last call is the one that failed: its error is read at once.
    return static_cast<bool>(RetryWhileBusy([&step] { return step() ? StepResult::Done() : StepResult::FailedNow(); }));
}

bool MakeReplaceable(const std::wstring& path) {
    const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = ::GetLastError();
        // A missing file or folder leaves nothing to replace, so it counts as success; any other
        // error, such as denied access, does not.
        return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
    }
    const DWORD dwSpecial = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if (!(dwAttributes & dwSpecial)) return true;
    DWORD dwKept = dwAttributes & ~dwSpecial;
    // SetFileAttributes takes 0 as "no change"; NORMAL is the empty set.
    if (dwKept == 0) dwKept = FILE_ATTRIBUTE_NORMAL;
    return ::SetFileAttributesW(path.c_str(), dwKept) != FALSE;
}

bool SetFileLength(HANDLE hFile, uint64_t nBytes) {
    LARGE_INTEGER end = {};
    end.QuadPart = static_cast<LONGLONG>(nBytes);
    return ::SetFilePointerEx(hFile, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(hFile);
}

bool WriteAllBytes(HANDLE hFile, const char* lpData, size_t nSize) {
    constexpr size_t kMaxCallBytes = 1 << 20;
    while (nSize > 0) {
        const DWORD dwChunk = static_cast<DWORD>(nSize < kMaxCallBytes ? nSize : kMaxCallBytes);
        DWORD dwWritten = 0;
        // A successful call that wrote nothing could repeat forever, so it counts as failure; a
        // short write goes round again with the rest.
        if (!::WriteFile(hFile, lpData, dwChunk, &dwWritten, nullptr) || dwWritten == 0) return false;
        lpData += dwWritten;
        nSize -= dwWritten;
    }
    return true;
}

StepResult FlushFileToDisk(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    // Taken before the handle's owner closes it.
    return file && ::FlushFileBuffers(file.Get()) ? StepResult::Done() : StepResult::FailedNow();
}

bool IsDotName(const wchar_t* lpName) {
    return lpName[0] == L'.' && (lpName[1] == L'\0' || (lpName[1] == L'.' && lpName[2] == L'\0'));
}

UniqueFind FindFirstInFolder(const std::wstring& folder, WIN32_FIND_DATAW& data) {
    const std::wstring pattern = folder + L"\\*";
    return UniqueFind(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
}

StepResult RemoveFile(const std::wstring& path) {
    if (::DeleteFileW(path.c_str())) return StepResult::Done();
    const DWORD dwError = ::GetLastError();
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return StepResult::Done();
    if (!MakeReplaceable(path)) return StepResult::FailedNow();
    return ::DeleteFileW(path.c_str()) ? StepResult::Done() : StepResult::FailedNow();
}

bool PathExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolder(const std::wstring& path) {
    const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
    return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsEmptyFolder(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    UniqueFind find = FindFirstInFolder(path, data);
    if (!find) return false;
    do {
        if (!IsDotName(data.cFileName)) return false;
    } while (::FindNextFileW(find.Get(), &data));
    return true;
}

StepResult RemoveTree(const std::wstring& path) {
    const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) return StepResult::Done();
    if (!(dwAttributes & FILE_ATTRIBUTE_DIRECTORY)) return RemoveFile(path);
    // The first failure below is the one to report: the folder's own
    // removal then fails only because something is left in it.
    DWORD dwFirstError = ERROR_SUCCESS;
    // A link to a folder is removed itself; what it points to is not ours.
    if (!(dwAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Each child as the listing describes it: no second look at each of
        // the thousands of backups an update leaves. Nothing is deleted
        // while the listing is open.
        std::vector<std::wstring> files;
        std::vector<std::wstring> folders;
        WIN32_FIND_DATAW data;
        UniqueFind find = FindFirstInFolder(path, data);
        if (find) {
            do {
                if (IsDotName(data.cFileName)) continue;
                const bool bFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                (bFolder ? folders : files).push_back(path + L"\\" + data.cFileName);
            } while (::FindNextFileW(find.Get(), &data));
        }
        find.Reset();
        for (const std::wstring& file : files) {
            const StepResult removed = RemoveFile(file);
            if (!removed && dwFirstError == ERROR_SUCCESS) dwFirstError = removed.dwError;
        }
        for (const std::wstring& folder : folders) {
            const StepResult removed = RemoveTree(folder);
            if (!removed && dwFirstError == ERROR_SUCCESS) dwFirstError = removed.dwError;
        }
    }
    MakeReplaceable(path);
    if (::RemoveDirectoryW(path.c_str())) return StepResult::Done();
    // Taken before the look below, which is another call.
    const StepResult failed = StepResult::FailedNow();
    if (!PathExists(path)) return StepResult::Done();
    return dwFirstError != ERROR_SUCCESS ? StepResult::Failed(dwFirstError) : failed;
}

StepResult CreateFolderTree(const std::wstring& strFolder) {
    if (strFolder.empty()) return StepResult::Failed(ERROR_INVALID_NAME);
    if (IsFolder(strFolder)) return StepResult::Done();
    std::wstring strParent = ParentOf(strFolder);
    if (!strParent.empty() && strParent.size() < strFolder.size() && !IsFolder(strParent)) {
        if (const StepResult parent = CreateFolderTree(strParent); !parent) return parent;
    }
    if (::CreateDirectoryW(strFolder.c_str(), nullptr)) return StepResult::Done();
    // Already there: made meanwhile by someone else, or a file in the way,
    // which the look below tells apart.
    const StepResult failed = StepResult::FailedNow();
    return failed.dwError == ERROR_ALREADY_EXISTS && IsFolder(strFolder) ? StepResult::Done() : failed;
}

StepResult WriteFileWhole(const std::wstring& path, const std::wstring& tempPath, const std::string& text) {
    {
        if (!MakeReplaceable(tempPath)) return StepResult::FailedNow();
        UniqueHandle file(
            ::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return StepResult::FailedNow();
        if (!WriteAllBytes(file.Get(), text.data(), text.size()) || !::FlushFileBuffers(file.Get())) {
            // Taken before the handle is closed and the file deleted.
            const StepResult failed = StepResult::FailedNow();
            file.Reset();
            ::DeleteFileW(tempPath.c_str());
            return failed;
        }
    }
    if (!MakeReplaceable(path) ||
        !::MoveFileExW(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const StepResult failed = StepResult::FailedNow();
        ::DeleteFileW(tempPath.c_str());
        return failed;
    }
    return StepResult::Done();
}

bool FreeBytesOfVolume(const std::wstring& folder, uint64_t& nFree) {
    ULARGE_INTEGER available{};
    // The function wants a folder with a trailing backslash.
    const std::wstring path = folder.empty() || folder.back() == L'\\' ? folder : folder + L"\\";
    if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
    nFree = available.QuadPart;
    return true;
}
