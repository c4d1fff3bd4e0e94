// Runs the entry's splash-and-flow start with a thread creator that fails, as
// CreateThread does when the system is out of memory or threads, and writes
// how long the splash's message loops ran before they ended:
//   flowstart_probe.exe <skin.zip> <log folder> <result file>
//   -> "returned ms=<n> splash=<1 when the splash window was created>"
// Nothing is written when the loops never end; the driver's time limit says so.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/FlowStart.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "toolkit/PaintManager.h"
#include "ui/ShowStartWnd.h"

namespace {

bool g_bSplashCreated = false;

HANDLE WINAPI FailToCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID lpParameter, DWORD,
                                 LPDWORD) {
    // The splash exists by now: the thread would have received it.
    g_bSplashCreated = static_cast<CShowStartWnd*>(lpParameter)->GetHWND() != nullptr;
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: flowstart_probe <skin.zip> <log folder> <result file>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<char> skin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ComScope com;
    CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
    CPaintManagerUI::SetResourceType(kResourceZipMemory);
    CPaintManagerUI::SetResourceZip(skin.data(), static_cast<unsigned>(skin.size()), build_config::kSkinPassword);
    runlog::Open(Utf8ToWide(argv[2]));

    CShowStartWnd splash;
    const ULONGLONG ullStart = ::GetTickCount64();
    RunSplashAndFlow(splash, FailToCreateThread);
    const ULONGLONG ullMs = ::GetTickCount64() - ullStart;
    runlog::Close();

    std::FILE* out = std::fopen(argv[3], "w");
    if (!out) return 2;
    std::fprintf(out, "returned ms=%llu splash=%d\n", ullMs, g_bSplashCreated ? 1 : 0);
    std::fclose(out);
    return 0;
}
