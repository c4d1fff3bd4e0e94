// The transfers of one shared easy handle: form POST, GET, and downloads
// streamed to a file, over one stream or over ranges.
#include "net/HttpClient.h"

#include <windows.h>

#include <assert.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/RunLog.h"
#include "net/CurlHandles.h"
#include "net/CurlProxy.h"
#include "net/CurlSetup.h"
#include "net/EasyTransfer.h"
#include "net/RangeDownload.h"

// Holds in release builds too: a null argument is a programming error and must
// stop here with the expression's text, never run on into libcurl.
#define HTTPCLIENT_ASSERT(expr) ((expr) ? (void)0 : AssertionFailed(#expr, __LINE__))

namespace {

[[noreturn]] void AssertionFailed(const char* lpText, unsigned nLine) {
    // The C runtime's own report: stderr for console programs, a message box
    // for GUI ones. It returns when the user picks "Ignore", hence the abort.
    _assert(lpText, "HttpClient.cpp", nLine);
    std::abort();
}

constexpr char kDefaultUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/75.0.3770.100 Safari/537.36";
constexpr char kAcceptEncoding[] = "gzip";
constexpr char kFormHeaderName[] = "Content-Type";
constexpr char kFormHeaderValue[] = "application/x-www-form-urlencoded";
constexpr long kMillisecondsPerSecond = 1000;

}  // namespace

struct HttpClient::Impl {
    // Connections, TLS sessions and names, shared with the handles of a
    // download over ranges; declared first, so that it outlives them.
    UniqueCurlShare m_share;
    UniqueCurl m_pCurl;
    TransferSettings m_settings;
    long m_nTimeoutSeconds = 0;
    // Post and Get: the form header when set.
    UniqueCurlSlist m_pHeaders;
    CCurlProxy m_proxy;

    template <typename T>
    CURLcode SetOption(CURLoption option, T value) {
        return curl_easy_setopt(m_pCurl.Get(), option, value);
    }

    // Every option in which one request differs from another, set whole by
    // each request, so that nothing of the one before carries over.
    struct Request {
        const char* lpUrl = nullptr;
        const char* lpPostData = nullptr;  // null: a GET
        const curl_slist* pHeaders = nullptr;
        const char* lpRange = nullptr;
        // A proxy's answer to CONNECT must not pass for the server's headers
        // (a download reads the headers it is given).
        bool bSuppressConnectHeaders = false;
        long nBufferBytes = CURL_MAX_WRITE_SIZE;
    };

    void Prepare(const Request& request, const TransferOptions& options) {
        if (request.lpPostData) {
            SetOption(CURLOPT_POST, 1L);
            SetOption(CURLOPT_POSTFIELDS, request.lpPostData);
            SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(request.lpPostData)));
        } else {
            SetOption(CURLOPT_HTTPGET, 1L);
        }
        SetOption(CURLOPT_URL, request.lpUrl);
        SetOption(CURLOPT_FOLLOWLOCATION, 1L);
        SetOption(CURLOPT_HTTPHEADER, request.pHeaders);
        SetOption(CURLOPT_RANGE, request.lpRange);
        SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, request.bSuppressConnectHeaders ? 1L : 0L);
        SetOption(CURLOPT_BUFFERSIZE, request.nBufferBytes);
        // The options' bound, else the client's own.
        SetOption(CURLOPT_TIMEOUT_MS,
                  options.nTimeoutMs > 0 ? options.nTimeoutMs : m_nTimeoutSeconds * kMillisecondsPerSecond);
    }

    // The handle keeps no pointer into a request's own memory once it is over.
    void Forget() {
        SetOption(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
        SetOption(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        SetOption(CURLOPT_RANGE, static_cast<const char*>(nullptr));
    }
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {
    Impl& d = *m_impl;
    d.m_share.Reset(curl_share_init());
    if (d.m_share) {
        curl_share_setopt(d.m_share.Get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(d.m_share.Get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(d.m_share.Get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    d.m_pCurl.Reset(curl_easy_init());
    if (d.m_share) d.SetOption(CURLOPT_SHARE, d.m_share.Get());
    d.SetOption(CURLOPT_USERAGENT, kDefaultUserAgent);
    d.SetOption(CURLOPT_ACCEPT_ENCODING, kAcceptEncoding);
}

HttpClient::~HttpClient() = default;

bool HttpClient::SetFormHeader() {
    Impl& d = *m_impl;
    const std::string strHeader = std::string(kFormHeaderName) + ": " + kFormHeaderValue;
    curl_slist* pList = curl_slist_append(d.m_pHeaders.Get(), strHeader.c_str());
    if (!pList) return false;
    // Appending to a non-empty list returns its existing head.
    if (pList != d.m_pHeaders.Get()) {
        d.m_pHeaders.Release();
        d.m_pHeaders.Reset(pList);
    }
    return true;
}

void HttpClient::SetUserAgent(const char* lpUserAgent) {
    if (!lpUserAgent || !*lpUserAgent) return;
    m_impl->SetOption(CURLOPT_USERAGENT, lpUserAgent);
    m_impl->m_settings.userAgent = lpUserAgent;
}

void HttpClient::SetTimeout(long nSeconds) { m_impl->m_nTimeoutSeconds = nSeconds; }

void HttpClient::SetConnectTimeout(long nSeconds) {
    m_impl->SetOption(CURLOPT_CONNECTTIMEOUT, nSeconds);
    m_impl->m_settings.nConnectTimeoutSeconds = nSeconds;
}

void HttpClient::SetConnectTimeoutMs(long nMilliseconds) {
    const long nBound = std::max(nMilliseconds, 1L);
    m_impl->SetOption(CURLOPT_CONNECTTIMEOUT_MS, nBound);
    m_impl->m_settings.nConnectTimeoutSeconds = (nBound + kMillisecondsPerSecond - 1) / kMillisecondsPerSecond;
}

void HttpClient::SetLowSpeedLimit(long nBytesPerSecond, long nSeconds) {
    Impl& d = *m_impl;
    d.SetOption(CURLOPT_LOW_SPEED_LIMIT, nBytesPerSecond);
    d.SetOption(CURLOPT_LOW_SPEED_TIME, nSeconds);
    d.m_settings.nLowSpeedBytes = nBytesPerSecond;
    d.m_settings.nLowSpeedSeconds = nSeconds;
}

TransferResult HttpClient::DownloadFile(const char* lpUrl, const wchar_t* lpFilePath, const TransferOptions& options) {
    Impl& d = *m_impl;
    TransferOptions own = options;
    if (own.resume.nOffset == 0) own.resume = DownloadResume();
    const bool bContinuing = own.resume.nOffset > 0;
    CEasyTransfer transfer(d.m_pCurl.Get(), d.m_proxy, TransferMode::kFile, own);
    // Delete first so that a failed download never leaves the previous file
    // behind; a continued one keeps its first bytes.
    if (!bContinuing) DeleteFileW(lpFilePath);
    const bool bBegun = transfer.Begin(lpUrl);
    StepResult opened;
    if (bBegun) {
        opened = bContinuing ? transfer.Sink().Continue(lpFilePath, own.resume.nOffset)
                             : transfer.Sink().Create(lpFilePath);
    }
    const DWORD dwOpenError = opened.dwError;
    // The request's own headers: no content coding offered, and the range.
    UniqueCurlSlist headers(curl_slist_append(nullptr, kNoAcceptEncodingHeader));
    const std::string range = std::to_string(own.resume.nOffset) + "-";
    if (bContinuing && headers) {
        curl_slist* pList = curl_slist_append(headers.Get(), (kIfRangeHeader + own.resume.ifRange).c_str());
        if (!pList) headers.Reset();
    }
    const std::string logUrl = runlog::UrlWithoutQuery(lpUrl ? lpUrl : "");
    if (!bBegun) {
        // The protocols could not be restricted; already logged.
    } else if (!transfer.Sink().IsOpen()) {
        transfer.Refuse(TransferRefusal::kTargetFile);
        runlog::Printf("GET %s: not started, the target file cannot be %s (error %lu)", logUrl.c_str(),
                       bContinuing ? "continued" : "created", dwOpenError);
    } else if (!headers) {
        transfer.SetCode(CURLE_OUT_OF_MEMORY);
        runlog::Printf("GET %s: not started, out of memory", logUrl.c_str());
    } else {
        Impl::Request request;
        request.lpUrl = lpUrl;
        request.pHeaders = headers.Get();
        request.lpRange = bContinuing ? range.c_str() : nullptr;
        request.bSuppressConnectHeaders = true;
        request.nBufferBytes = kDownloadBufferBytes;
        d.Prepare(request, own);
        transfer.Perform();
        d.Forget();
        transfer.Finish("GET", lpUrl);
    }
    TransferResult& result = transfer.Result();
    // A target file held by another program (a scanner, an indexer) for a
    // moment passes like a dropped line; what was kept stays.
    if (result.refusal == TransferRefusal::kTargetFile) result.bDropped = true;
    result.md5 = transfer.Sink().FinalMd5Hex();
    transfer.Sink().Close();
    // A transfer handed over is no failure: the file is fetched otherwise.
    if (!result.bOk && result.handOver == HandOver::kNone) ReportTransferFailure(own.pProgress, lpUrl);
    return result;
}

TransferResult HttpClient::DownloadRanges(const char* lpUrl, const wchar_t* lpFilePath, const RangeJob& job,
                                          const TransferOptions& options, CRangeRecordCallback* pRecord) {
    Impl& d = *m_impl;
    const RangeResult ranges =
        ::DownloadRanges(d.m_share.Get(), d.m_settings, lpUrl, lpFilePath, job, options, pRecord);
    TransferResult result;
    result.nAnnounced = job.nTotal;
    result.nCurlCode = ranges.nCurlCode;
    result.nStatus = ranges.nStatus;
    result.md5 = ranges.md5;
    result.bOk = ranges.outcome == RangeOutcome::kComplete;
    if (result.bOk) return result;
    const std::string logUrl = runlog::UrlWithoutQuery(lpUrl ? lpUrl : "");
    if (ranges.outcome == RangeOutcome::kWholeFile) {
        // One stream takes over from here: that is no failure of the download.
        result.handOver = HandOver::kToOneStream;
        LogHandOverToOneStream(logUrl, job.validator, ranges.nStatus,
                               !ranges.etag.empty() ? ranges.etag : ranges.lastModified);
        return result;
    }
    RefusalFacts facts;
    result.refusal = RefusalOfRanges(ranges, job, options.nLimitBytes, facts);
    result.bDropped = result.refusal == TransferRefusal::kNone && IsDroppedCode(result.nCurlCode);
    LogTransferRefusal("GET", logUrl, facts);
    ReportTransferFailure(options.pProgress, lpUrl);
    return result;
}

TransferResult HttpClient::Post(const char* lpUrl, const char* lpData, const TransferOptions& options) {
    HTTPCLIENT_ASSERT(lpData != NULL);
    return Exchange(lpUrl, lpData, options);
}

TransferResult HttpClient::Get(const char* lpUrl, const TransferOptions& options) {
    HTTPCLIENT_ASSERT(lpUrl != NULL);
    return Exchange(lpUrl, nullptr, options);
}

TransferResult HttpClient::Exchange(const char* lpUrl, const char* lpPostData, const TransferOptions& options) {
    Impl& d = *m_impl;
    CEasyTransfer transfer(d.m_pCurl.Get(), d.m_proxy, lpPostData ? TransferMode::kPost : TransferMode::kGet, options);
    if (!transfer.Begin(lpUrl)) return transfer.Result();
    Impl::Request request;
    request.lpUrl = lpUrl;
    request.lpPostData = lpPostData;
    request.pHeaders = d.m_pHeaders.Get();
    d.Prepare(request, options);
    transfer.Perform();
    d.Forget();
    transfer.Finish(lpPostData ? "POST" : "GET", lpUrl);
    return transfer.Result();
}
