// Faults that the driver scripts inflict on the updater, as a Windows
// program so that they land without a Wine start-up in between.
//
//   faulttool kill <exe name> <trigger path|-> <delay us> <timeout ms> <ready file> <result file>
//       Creates the ready file, waits until a process named <exe name> runs
//       and (unless "-") the trigger path exists, then <delay us> more, and
//       terminates every process of that name (TerminateProcess: no clean-up
//       runs, as with the task manager or a crash). Gives up when the
//       process ends first or after <timeout ms>. The result file gets
//       "killed=<n> trigger_seen=<0|1> waited_us=<n>".
//   faulttool lock <path> <ready file> <release file> <timeout ms>
//       Opens <path> with no sharing at all, creates the ready file and
//       holds the file until the release file exists or the time is up.
//   faulttool lock-when <trigger path> <path> <ready file> <release file> <timeout ms>
//       Creates the ready file, waits until the trigger path exists, then
//       opens <path> with no sharing at all (at once, retrying while the
//       file is not there yet) and holds it as "lock" does. The result: a
//       file locked after the updater's check and before its move.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

bool Exists(const wchar_t* lpPath) { return ::GetFileAttributesW(lpPath) != INVALID_FILE_ATTRIBUTES; }

void Touch(const wchar_t* lpPath) {
    HANDLE h = ::CreateFileW(lpPath, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

std::vector<DWORD> ProcessesNamed(const wchar_t* lpName) {
    std::vector<DWORD> ids;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, lpName) == 0) ids.push_back(entry.th32ProcessID);
    }
    ::CloseHandle(snapshot);
    return ids;
}

long long MicrosecondsSince(const LARGE_INTEGER& start) {
    LARGE_INTEGER now;
    LARGE_INTEGER frequency;
    ::QueryPerformanceCounter(&now);
    ::QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000000LL / frequency.QuadPart;
}

int Kill(wchar_t** argv) {
    const wchar_t* lpName = argv[2];
    const wchar_t* lpTrigger = std::wcscmp(argv[3], L"-") == 0 ? nullptr : argv[3];
    const long long delayUs = _wtoi64(argv[4]);
    const ULONGLONG timeoutMs = static_cast<ULONGLONG>(_wtoi64(argv[5]));
    Touch(argv[6]);
    const ULONGLONG start = ::GetTickCount64();

    // The handles are opened as soon as the processes appear, so the kill
    // itself is one call.
    std::vector<HANDLE> handles;
    bool bSeen = false;
    bool bTrigger = false;
    ULONGLONG lastLook = 0;
    while (::GetTickCount64() - start < timeoutMs) {
        const ULONGLONG now = ::GetTickCount64();
        if (handles.empty() || now - lastLook >= 50) {
            lastLook = now;
            std::vector<DWORD> ids = ProcessesNamed(lpName);
            if (!ids.empty()) bSeen = true;
            if (ids.empty() && bSeen) break;  // it ended before the trigger
            for (HANDLE h : handles) ::CloseHandle(h);
            handles.clear();
            for (DWORD id : ids) {
                HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
                if (h) handles.push_back(h);
            }
        }
        if (!handles.empty() && (lpTrigger == nullptr || Exists(lpTrigger))) {
            bTrigger = true;
            break;
        }
        ::Sleep(handles.empty() ? 20 : 0);
    }
    int nKilled = 0;
    long long waitedUs = 0;
    if (bTrigger) {
        LARGE_INTEGER t0;
        ::QueryPerformanceCounter(&t0);
        while ((waitedUs = MicrosecondsSince(t0)) < delayUs) {
            if (delayUs - waitedUs > 2000) ::Sleep(1);
        }
        for (HANDLE h : handles) nKilled += ::TerminateProcess(h, 9) ? 1 : 0;
        for (HANDLE h : handles) ::WaitForSingleObject(h, 10000);
    }
    for (HANDLE h : handles) ::CloseHandle(h);
    FILE* out = _wfopen(argv[7], L"w");
    if (out) {
        std::fprintf(out, "killed=%d trigger_seen=%d waited_us=%lld\n", nKilled, bTrigger ? 1 : 0, waitedUs);
        std::fclose(out);
    }
    return 0;
}

int Lock(wchar_t** argv) {
    HANDLE h = ::CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    Touch(argv[3]);
    const ULONGLONG start = ::GetTickCount64();
    const ULONGLONG timeoutMs = static_cast<ULONGLONG>(_wtoi64(argv[5]));
    while (!Exists(argv[4]) && ::GetTickCount64() - start < timeoutMs) ::Sleep(50);
    ::CloseHandle(h);
    return 0;
}

int LockWhen(wchar_t** argv) {
    const wchar_t* lpTrigger = argv[2];
    const wchar_t* lpPath = argv[3];
    Touch(argv[4]);
    const ULONGLONG start = ::GetTickCount64();
    const ULONGLONG timeoutMs = static_cast<ULONGLONG>(_wtoi64(argv[6]));
    while (!Exists(lpTrigger)) {
        if (::GetTickCount64() - start >= timeoutMs || Exists(argv[5])) return 1;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    while (h == INVALID_HANDLE_VALUE && !Exists(argv[5]) && ::GetTickCount64() - start < timeoutMs) {
        h = ::CreateFileW(lpPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) return 1;
    while (!Exists(argv[5]) && ::GetTickCount64() - start < timeoutMs) ::Sleep(50);
    ::CloseHandle(h);
    return 0;
}

}  // namespace

int main() {
    // Wide arguments: the paths may hold any character.
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    if (argc == 8 && std::wcscmp(argv[1], L"kill") == 0) return Kill(argv);
    if (argc == 6 && std::wcscmp(argv[1], L"lock") == 0) return Lock(argv);
    if (argc == 7 && std::wcscmp(argv[1], L"lock-when") == 0) return LockWhen(argv);
    std::fprintf(stderr, "usage: see the comment at the top of FaultTool.cpp\n");
    return 2;
}
