// The download thread: fetches, unpacks and records every scheduled package.
#pragma once

#include <windows.h>

#include <string>

class CUpdateContext;
class CDownLoadWnd;
class CHttpClientCallback;
class HttpClient;

struct DownloadThreadArgs {
    CUpdateContext* pContext = nullptr;
    CDownLoadWnd* pWindow = nullptr;
};

// Thread entry: runs CUpdateContext::DownloadPackages, then posts WM_CLOSE.
DWORD WINAPI DownloadThreadProc(LPVOID lpArgs);

// The package transfer settings: user agent with the client version, bounded
// connection and stall times, progress reports to pCallback.
void ConfigurePackageClient(HttpClient& client, const std::string& curVersion, CHttpClientCallback* pCallback);

// False only when the file name's digest text is 32 hexadecimal digits that
// differ, ignoring case, from downloadMd5; other names cannot be checked.
bool PackageDigestMatches(const std::string& fileName, const std::string& downloadMd5);
