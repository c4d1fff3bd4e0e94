// The download thread: fetches, unpacks and records every scheduled package.
#pragma once

#include <windows.h>

class CUpdateContext;
class CDownLoadWnd;

struct DownloadThreadArgs {
    CUpdateContext* pContext = nullptr;
    CDownLoadWnd* pWindow = nullptr;
};

// Thread entry: runs CUpdateContext::DownloadPackages, then posts WM_CLOSE.
DWORD WINAPI DownloadThreadProc(LPVOID lpArgs);
