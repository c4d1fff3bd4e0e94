// The download stage: the progress window on the flow thread, the downloads
// on a thread of their own.
#pragma once

#include <windows.h>

class CUpdateContext;
class CDownLoadWnd;

struct DownloadThreadArgs {
    CUpdateContext* pContext = nullptr;
    CDownLoadWnd* pWindow = nullptr;
};

// Thread entry: runs CUpdateContext::DownloadPackages, then posts WM_CLOSE to
// the window.
DWORD WINAPI DownloadThreadProc(LPVOID lpArgs);

// Runs the downloads on their own thread while this thread pumps the window
// (created by the caller); returns only after the download thread has ended,
// even when the window went first.
void RunDownloadStage(CUpdateContext& context, CDownLoadWnd& window);
