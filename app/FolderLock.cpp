#include "app/FolderLock.h"

#include "base/FileOps.h"

namespace {

UniqueHandle OpenLockFile(const std::wstring& path, bool bDeleteOnClose) {
    // Delete-on-close needs DELETE access, which a read-only file left by
    // some other program refuses: that one is opened for reading only, and
    // stays behind.
    const DWORD dwAccess = bDeleteOnClose ? GENERIC_READ | DELETE : GENERIC_READ;
    const DWORD dwFlags = FILE_ATTRIBUTE_NORMAL | (bDeleteOnClose ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    return UniqueHandle(::CreateFileW(path.c_str(), dwAccess, 0, nullptr, OPEN_ALWAYS, dwFlags, nullptr));
}

}  // namespace

FolderLockResult TakeFolderLock(const std::wstring& path, UniqueHandle& lock, DWORD& dwError) {
    dwError = ERROR_SUCCESS;
    if (path.empty()) {
        dwError = ERROR_PATH_NOT_FOUND;
        return FolderLockResult::kUnavailable;
    }
    RetryWhileBusy([&] {
        lock = OpenLockFile(path, true);
        if (!lock && ::GetLastError() == ERROR_ACCESS_DENIED &&
            ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            lock = OpenLockFile(path, false);
        }
        dwError = lock ? ERROR_SUCCESS : ::GetLastError();
        ::SetLastError(dwError);
        return static_cast<bool>(lock);
    });
    if (lock) return FolderLockResult::kTaken;
    // A lock file that is there but cannot be opened belongs to someone else;
    // one that cannot even be made says nothing of another run.
    if (IsBusyError(dwError) && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return FolderLockResult::kHeld;
    }
    return FolderLockResult::kUnavailable;
}
