// Watches another program's window for the start-up tests: waits for a window
// of a class and reports its placement and styles, one JSON line per report.
//   winprobe <window class> <timeout ms> [pause] [sysclose]
// pause: after the first report, waits for a line on stdin (while the caller
// acts on the window) and reports again. sysclose: closes the window with the
// system close command and waits for its process to end.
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

void Report(HWND hWnd) {
    RECT rc{};
    ::GetWindowRect(hWnd, &rc);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    ::GetMonitorInfoW(::MonitorFromWindow(hWnd, MONITOR_DEFAULTTOPRIMARY), &info);
    std::printf("{\"found\":%s", ::IsWindow(hWnd) ? "true" : "false");
    PrintRect("rect", rc);
    PrintRect("work", info.rcWork);
    std::printf(",\"style\":%lu,\"exstyle\":%lu,\"visible\":%s",
                static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_STYLE)),
                static_cast<unsigned long>(::GetWindowLongW(hWnd, GWL_EXSTYLE)), ::IsWindowVisible(hWnd) ? "true" : "false");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: winprobe <class> <timeout ms> [pause] [sysclose]\n");
        return 2;
    }
    ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    std::wstring cls = Widen(argv[1]);
    DWORD timeout = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    bool pause = false, close = false;
    for (int i = 3; i < argc; ++i) {
        pause = pause || std::strcmp(argv[i], "pause") == 0;
        close = close || std::strcmp(argv[i], "sysclose") == 0;
    }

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
    Report(hWnd);
    if (pause) {
        std::printf("}\n");
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof(line), stdin)) return 1;
        Report(hWnd);
    }
    DWORD pid = 0;
    ::GetWindowThreadProcessId(hWnd, &pid);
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
