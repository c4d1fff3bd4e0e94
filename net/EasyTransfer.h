// One transfer on the client's easy handle: what its write, header and
// progress callbacks do with what arrives, and what it came to. Lives for
// one call; nothing of it stays on the handle but the pointers the next
// transfer replaces.
#pragma once

#include <windows.h>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/CurlProxy.h"
#include "net/DownloadAnswer.h"
#include "net/DownloadSink.h"
#include "net/TransferResult.h"
#include "net/UrlProtocols.h"

enum class TransferMode { kFile, kPost, kGet };

// The failure report of a download (its URL, -1.0, -1.0); the receiver's
// exception stays here too.
void ReportTransferFailure(CHttpClientCallback* pProgress, const char* lpUrl);

class CEasyTransfer {
public:
    CEasyTransfer(CURL* pCurl, CCurlProxy& proxy, TransferMode mode, const TransferOptions& options);
    // The shared handle keeps no pointer to a transfer that is over.
    ~CEasyTransfer();
    CEasyTransfer(const CEasyTransfer&) = delete;
    CEasyTransfer& operator=(const CEasyTransfer&) = delete;

    // The protocols follow this URL's scheme, the route the system's settings
    // give it, and the handle's callbacks point here. False when libcurl
    // refused the restriction or the route: the transfer must then not start.
    bool Begin(const char* lpUrl);
    // The file the download writes: created, or continued after the kept bytes.
    CDownloadSink& Sink() { return m_sink; }
    // Runs the transfer (a download's file decided and flushed).
    void Perform();
    // One line for the run log, any refusal's line and the route's; then the
    // facts of the result (status, dropped, no connection, route).
    void Finish(const char* lpMethod, const char* lpUrl);

    TransferResult& Result() { return m_result; }
    void Refuse(TransferRefusal refusal) { m_result.refusal = refusal; }
    void SetCode(int nCode) { m_result.nCurlCode = nCode; }

private:
    static size_t WriteCallback(char* pBuffer, size_t nSize, size_t nCount, void* pSelf);
    static size_t HeaderCallback(char* pBuffer, size_t nSize, size_t nCount, void* pSelf);
    static int ProgressCallback(void* pSelf, curl_off_t nDlTotal, curl_off_t nDlNow, curl_off_t, curl_off_t);

    long Status();
    bool Succeeded();
    bool AnnouncedTooLarge();
    bool HandsOver();
    uint64_t RoundTripMs();
    bool HandsOverNow();
    bool TellStart();
    bool StartBody();
    size_t WriteFileBytes(const char* pData, size_t nBytes);
    size_t WriteAnswerBytes(const char* pData, size_t nBytes);
    size_t Write(const char* pData, size_t nBytes);
    size_t Header(const char* pData, size_t nBytes);
    bool Report(curl_off_t nDlTotal, curl_off_t nDlNow);
    void ReportEnd();
    void LogRefusal(const char* lpMethod, const std::string& url);
    bool NoConnection();

    CURL* m_pCurl;
    CCurlProxy& m_proxy;
    const TransferMode m_mode;
    const TransferOptions& m_options;
    TransferResult m_result;
    AllowedProtocols m_protocols = {nullptr, nullptr};
    CDownloadSink m_sink;
    uint64_t m_nDownloaded = 0;
    bool m_bBodyStarted = false;
    // Downloads: what the final answer said, and what its body does to the file.
    DownloadAnswer m_answer;
    std::string m_strContentRange;
    bool m_bContinues = false;    // the body follows the kept bytes
    bool m_bDiscardBody = false;  // an answer whose body must not touch the kept bytes
    bool m_bMayHandOver = false;  // HandOver chose kIfSlow: HandOverNow is asked as the body comes
    ULONGLONG m_nFirstBodyByteMs = 0;
    bool m_bReported = false;     // a progress report with a known total went out in this transfer
    ULONGLONG m_nLastReportMs = 0;
    curl_off_t m_nLastReportedNow = -1;
};
