// One libcurl easy handle: form POST, GET, and downloads streamed to a file.
#pragma once

#include <windows.h>
// Handles.h uses COM initialisation, which WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objbase.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/Handles.h"

// Receives download progress (lpUrl null) and failures (the URL, -1.0, -1.0).
class CHttpClientCallback {
public:
    virtual void OnProgress(const char* lpUrl, double dTotal, double dNow) = 0;

protected:
    ~CHttpClientCallback() = default;
};

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool SetFormHeader();
    void SetUserAgent(const char* lpUserAgent);
    void SetTimeout(long nSeconds);
    void SetConnectTimeout(long nSeconds);
    // Aborts a transfer that stays below nBytesPerSecond for nSeconds.
    void SetLowSpeedLimit(long nBytesPerSecond, long nSeconds);
    void SetCallback(CHttpClientCallback* pCallback);
    void SetProgressUrl(const char* lpUrl);

    bool DownloadFile(const char* lpUrl, const char* lpFilePath);
    bool Post(const char* lpUrl, const char* lpData, long* pnHeaderSize);
    bool Get(const char* lpUrl);

    std::string GetResponse() const;
    void CloseFile();
    int GetLastCode() const;
    // MD5 (32 lowercase hex digits) of the bytes the last DownloadFile wrote.
    std::string GetDownloadMd5() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
