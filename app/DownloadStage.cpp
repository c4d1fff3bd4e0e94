#include "app/DownloadStage.h"

#include <exception>

#include "app/UpdateContext.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "ui/DownLoadWnd.h"

DWORD WINAPI DownloadThreadProc(LPVOID lpArgs) {
    DownloadThreadArgs* pArgs = static_cast<DownloadThreadArgs*>(lpArgs);
    if (pArgs == nullptr || pArgs->pContext == nullptr || pArgs->pWindow == nullptr) return 0;
    // An exception must not end the process: the flow still launches the client.
    try {
        pArgs->pContext->DownloadPackages(pArgs->pWindow);
    } catch (const std::exception& e) {
        runlog::Printf("download thread: exception (%s); the downloads end here", e.what());
    } catch (...) {
        runlog::Write("download thread: exception (unknown); the downloads end here");
    }
    // Ends the window's modal loop on the flow thread, whatever happened.
    pArgs->pWindow->PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

void RunDownloadStage(CUpdateContext& context, CDownLoadWnd& window) {
    DownloadThreadArgs args;
    args.pContext = &context;
    args.pWindow = &window;
    UniqueHandle thread(::CreateThread(nullptr, 0, DownloadThreadProc, &args, 0, nullptr));
    if (!thread) {
        runlog::Printf("download thread not started: Win32 error %lu", ::GetLastError());
        // Nothing else would close the window.
        window.PostMessage(WM_CLOSE, 0, 0);
    }
    // The window may be gone early, or its loop left by an exception; the
    // context, the window object and the arguments must outlive the download
    // thread all the same, so nothing leaves here before it has ended.
    try {
        window.ShowModal();
    } catch (...) {
        if (thread) ::WaitForSingleObject(thread.Get(), INFINITE);
        throw;
    }
    if (thread) ::WaitForSingleObject(thread.Get(), INFINITE);
}
