// Faults that the driver scripts inflict on the updater, as a Windows
// program so that they land without a Wine start-up in between.
//
//   faulttool kill <exe name> <trigger|-> <delay us> <timeout ms> <ready file> <result file>
//       Creates the ready file, waits until a process named <exe name> runs
//       and the trigger fires ("-": at once; a path: once it exists; "!path":
//       once a path that existed is gone; a chain of those separated by "|",
//       each after the one before), then <delay us> more, and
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
//   faulttool serve
//       All of the above and more, as commands read from standard input, so
//       that one process serves a whole test (see FaultServe.cpp).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "tests/tools/faulttool/FaultOps.h"

int Serve();

namespace {

int Kill(wchar_t** argv) {
    Touch(argv[6]);
    const KillOutcome outcome =
        KillWhen(argv[2], ParseTrigger(argv[3]), _wtoi64(argv[4]), static_cast<ULONGLONG>(_wtoi64(argv[5])));
    FILE* out = _wfopen(argv[7], L"w");
    if (out) {
        std::fprintf(out, "killed=%d trigger_seen=%d waited_us=%lld\n", outcome.nKilled, outcome.bTrigger ? 1 : 0,
                     outcome.waitedUs);
        std::fclose(out);
    }
    return 0;
}

void HoldUntil(const wchar_t* lpRelease, ULONGLONG start, ULONGLONG timeoutMs) {
    while (!Exists(lpRelease) && ::GetTickCount64() - start < timeoutMs) ::Sleep(50);
}

int Lock(wchar_t** argv) {
    UniqueHandle h(::CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!h) return 1;
    Touch(argv[3]);
    HoldUntil(argv[4], ::GetTickCount64(), static_cast<ULONGLONG>(_wtoi64(argv[5])));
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
    UniqueHandle h;
    while (!h && !Exists(argv[5]) && ::GetTickCount64() - start < timeoutMs) {
        h = UniqueHandle(::CreateFileW(lpPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    if (!h) return 1;
    HoldUntil(argv[5], start, timeoutMs);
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
    if (argc == 2 && std::wcscmp(argv[1], L"serve") == 0) return Serve();
    std::fprintf(stderr, "usage: see the comment at the top of FaultTool.cpp\n");
    return 2;
}
