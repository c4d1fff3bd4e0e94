#include "base/FileOps.h"

#include <windows.h>

#include "base/Handles.h"

namespace {

// Pauses between tries of a step that met a lock: about two seconds in all.
constexpr DWORD kBusyPausesMs[] = {50, 100, 200, 300, 400, 450, 500};

}  // namespace

bool IsBusyError(DWORD dwError) {
    return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION || dwError == ERROR_ACCESS_DENIED;
}

bool RetryWhileBusy(const std::function<bool()>& step) {
    if (step()) return true;
    for (DWORD dwPause : kBusyPausesMs) {
        if (!IsBusyError(::GetLastError())) return false;
        ::Sleep(dwPause);
        if (step()) return true;
    }
    return false;
}

bool MakeReplaceable(const std::wstring& path) {
    const DWORD dwAttributes = ::GetFileAttributesW(path.c_str());
    if (dwAttributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD dwError = ::GetLastError();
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
        if (!::WriteFile(hFile, lpData, dwChunk, &dwWritten, nullptr) || dwWritten == 0) return false;
        lpData += dwWritten;
        nSize -= dwWritten;
    }
    return true;
}

bool FlushFileToDisk(const std::wstring& path) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    return file && ::FlushFileBuffers(file.Get());
}
