// Watches another program's window for the start-up tests: waits for a window
// of a class, reports its placement and styles, and optionally closes it with
// the system close command and waits for its process to end.
//   winprobe <window class> <timeout ms> [sysclose]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

void PrintRect(const char* name, const RECT& rc) {
    std::printf(",\"%s\":[%ld,%ld,%ld,%ld]", name, rc.left, rc.top, rc.right, rc.bottom);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: winprobe <class> <timeout ms> [sysclose]\n");
        return 2;
    }
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    std::wstring cls = Widen(argv[1]);
    DWORD timeout = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    bool close = argc > 3 && std::strcmp(argv[3], "sysclose") == 0;

    ULONGLONG start = ::GetTickCount64();
    HWND hWnd = nullptr;
    while (::GetTickCount64() - start < timeout) {
        hWnd = ::FindWindowW(cls.c_str(), nullptr);
        if (hWnd && ::IsWindowVisible(hWnd)) break;
        hWnd = nullptr;
        ::Sleep(20);
    }
    if (!hWnd) {
        std::printf("{\"found\":false}\n");
        return 1;
    }
    // Let the window settle (it centres itself while being created).
    ::Sleep(100);
    RECT rc{};
    ::GetWindowRect(hWnd, &rc);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hWnd, &pid);
    std::printf("{\"found\":true");
    PrintRect("rect", rc);
    PrintRect("work", info.rcWork);
    std::printf(",\"style\":%lu,\"exstyle\":%lu,\"visible\":%s", static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_STYLE)),
                static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_EXSTYLE)),
                ::IsWindowVisible(hWnd) ? "true" : "false");
    if (close) {
        HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        bool posted = ::PostMessageW(hWnd, WM_SYSCOMMAND, SC_CLOSE, 0) != FALSE;
        ULONGLONG closedAt = ::GetTickCount64();
        DWORD wait = process ? ::WaitForSingleObject(process, 10000) : WAIT_FAILED;
        ULONGLONG exitMs = ::GetTickCount64() - closedAt;
        DWORD code = 999;
        if (process && wait == WAIT_OBJECT_0) ::GetExitCodeProcess(process, &code);
        std::printf(",\"closePosted\":%s,\"exited\":%s,\"exitMs\":%llu,\"exitCode\":%lu", posted ? "true" : "false",
                    wait == WAIT_OBJECT_0 ? "true" : "false", exitMs, static_cast<unsigned long>(code));
        if (process) ::CloseHandle(process);
    }
    std::printf("}\n");
    return 0;
}
