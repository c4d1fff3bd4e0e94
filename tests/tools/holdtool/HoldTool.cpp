// Holds a named kernel object the way another program may, so that a driver
// script can show what the updater does when it meets one.
//
//   holdtool <kind> <name> <ready file> <release file> <timeout ms>
//       Creates the object, creates the ready file and holds the object
//       until the release file exists or the time is up. <kind>:
//         mutex         a mutex anyone may open
//         denied-mutex  a mutex whose security descriptor grants nobody any
//                       access (as an elevated program's may look to a user's):
//                       opening it by name fails with ERROR_ACCESS_DENIED
//         event         an event: a mutex of that name cannot be created at all
//       The ready file gets "error=<Win32 error of the creation>".
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

namespace {

bool Exists(const wchar_t* lpPath) { return ::GetFileAttributesW(lpPath) != INVALID_FILE_ATTRIBUTES; }

HANDLE Create(const wchar_t* lpKind, const wchar_t* lpName) {
    if (std::wcscmp(lpKind, L"mutex") == 0) return ::CreateMutexW(nullptr, FALSE, lpName);
    if (std::wcscmp(lpKind, L"event") == 0) return ::CreateEventW(nullptr, TRUE, FALSE, lpName);
    if (std::wcscmp(lpKind, L"denied-mutex") != 0) return nullptr;
    // An empty access list: nobody but the creator's own handle gets in.
    SECURITY_DESCRIPTOR sd;
    ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    ::InitializeAcl(&acl, sizeof(acl), ACL_REVISION);
    ::SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof(sa), &sd, FALSE};
    return ::CreateMutexW(&sa, FALSE, lpName);
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 6) {
        std::fprintf(stderr, "usage: see the comment at the top of HoldTool.cpp\n");
        return 2;
    }
    HANDLE h = Create(argv[1], argv[2]);
    const DWORD dwError = h ? ERROR_SUCCESS : ::GetLastError();
    FILE* ready = _wfopen(argv[3], L"w");
    if (ready) {
        std::fprintf(ready, "error=%lu\n", static_cast<unsigned long>(dwError));
        std::fclose(ready);
    }
    if (!h) return 1;
    const ULONGLONG start = ::GetTickCount64();
    const ULONGLONG timeoutMs = static_cast<ULONGLONG>(_wtoi64(argv[5]));
    while (!Exists(argv[4]) && ::GetTickCount64() - start < timeoutMs) ::Sleep(50);
    ::CloseHandle(h);
    return 0;
}
