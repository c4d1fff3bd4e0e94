#include "client/ClientProcess.h"

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

#include "base/Charset.h"
#include "base/Handles.h"

namespace {

// The longest path the wide-character functions return.
constexpr DWORD kMaxWidePath = 32768;

struct SnapshotTraits {
    static HANDLE Invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) noexcept { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) noexcept { ::CloseHandle(h); }
};
using UniqueSnapshot = UniqueResource<HANDLE, SnapshotTraits>;

// Ordinal comparison with the upper-casing the file system uses for names.
bool SameNameText(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

using PathFormFunction = DWORD(WINAPI*)(LPCWSTR, LPWSTR, DWORD);

// The path through GetLongPathNameW or GetShortPathNameW; the path as given
// when the file is gone or the form cannot be made.
std::wstring PathForm(PathFormFunction form, const std::wstring& path) {
    std::vector<wchar_t> buffer(kMaxWidePath);
    const DWORD length = form(path.c_str(), buffer.data(), kMaxWidePath);
    if (length == 0 || length >= kMaxWidePath) return path;
    return std::wstring(buffer.data(), length);
}

std::wstring FileNameOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

enum class ImageQuery {
    kRead,
    kGone,        // the process ended after the snapshot was taken
    kUnreadable,  // it runs, but its image path cannot be had
};

// The image path of a process in its Win32 form. PROCESS_QUERY_LIMITED_-
// INFORMATION is granted for elevated processes too, where PROCESS_VM_READ
// is refused.
ImageQuery ImagePathOfProcess(DWORD processId, std::wstring& imagePath) {
    UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER ? ImageQuery::kGone : ImageQuery::kUnreadable;
    std::vector<wchar_t> buffer(kMaxWidePath);
    DWORD length = kMaxWidePath;
    if (!::QueryFullProcessImageNameW(process.Get(), 0, buffer.data(), &length)) return ImageQuery::kUnreadable;
    imagePath.assign(buffer.data(), length);
    return ImageQuery::kRead;
}

// A process of another session (another user signed in on the machine) is
// not this user's client. When a session cannot be told, the process counts.
bool InOtherSession(DWORD processId, bool bOwnSessionKnown, DWORD ownSession) {
    DWORD session = 0;
    return bOwnSessionKnown && ::ProcessIdToSessionId(processId, &session) && session != ownSession;
}

}  // namespace

bool IsClientProcessRunning(const std::wstring& clientExe) {
    const std::wstring clientPath = PathForm(::GetLongPathNameW, clientExe);
    // The snapshot names a process by the file name it was started through,
    // which may be the 8.3 alias.
    const std::wstring longName = FileNameOf(clientPath);
    const std::wstring shortName = FileNameOf(PathForm(::GetShortPathNameW, clientPath));

    DWORD ownSession = 0;
    const bool bOwnSessionKnown = ::ProcessIdToSessionId(::GetCurrentProcessId(), &ownSession) != FALSE;

    UniqueSnapshot snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return false;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more;
         more = ::Process32NextW(snapshot.Get(), &entry)) {
        const std::wstring exeFile = entry.szExeFile;
        if (!SameNameText(exeFile, longName) && !SameNameText(exeFile, shortName)) continue;
        if (InOtherSession(entry.th32ProcessID, bOwnSessionKnown, ownSession)) continue;
        std::wstring imagePath;
        switch (ImagePathOfProcess(entry.th32ProcessID, imagePath)) {
        case ImageQuery::kUnreadable:
            return true;
        case ImageQuery::kGone:
            continue;
        case ImageQuery::kRead:
            if (SameNameText(PathForm(::GetLongPathNameW, imagePath), clientPath)) return true;
            break;
        }
    }
    return false;
}
