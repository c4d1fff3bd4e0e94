// One libcurl easy handle: form POST, GET, and downloads streamed to a file.
// An https URL is fetched over https only, redirects included.
#pragma once

#include <windows.h>
// Handles.h uses COM initialisation, which WIN32_LEAN_AND_MEAN leaves out of windows.h.
#include <objbase.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Handles.h"
#include "net/DownloadAnswer.h"
#include "net/RangeDownload.h"
#include "net/TransferCallbacks.h"
#include "net/TransferRefusal.h"

// The route of the last transfer, as the system's network settings gave it.
struct ProxyRoute {
    std::string strProxy;     // "http://host:port", or empty: direct
    long nConnectCode;        // the proxy's answer to CONNECT, 0 when none was asked
    bool bAuthRefused;        // the proxy wanted credentials the logged-on user's did not satisfy (407)
    bool bRedirectRefused;    // a redirect's host is routed otherwise: not followed
};

class CDownloadTap;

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
    // The same bound in milliseconds (at least 1: libcurl reads 0 as its default).
    void SetConnectTimeoutMs(long nMilliseconds);
    // Aborts a transfer that stays below nBytesPerSecond for nSeconds.
    void SetLowSpeedLimit(long nBytesPerSecond, long nSeconds);
    void SetCallback(CHttpClientCallback* pCallback);
    void SetProgressUrl(const char* lpUrl);
    // DownloadFile stops once the server announces, or has sent, more than
    // this many bytes (after content decoding). No limit until set.
    void SetDownloadLimit(uint64_t nMaxBytes);
    // Bounds every following transfer as a whole, in milliseconds (0: none).
    void SetTimeoutMs(long nMilliseconds);
    void SetDownloadStartCallback(CDownloadStartCallback* pCallback);
    // Told the bytes of every following download as its MD5 is (nullptr:
    // none); the caller keeps it alive while it is set.
    void SetDownloadTap(CDownloadTap* pTap);

    // Without pResume (or with nOffset 0) the file is created anew. With it,
    // the file's first nOffset bytes are kept and the rest is asked for with
    // Range and If-Range: a 206 for exactly that rest continues the file, a
    // 200 replaces it from its first byte, a 206 for anything else stops the
    // transfer (kRangeMismatch) and any other answer leaves the file as it was.
    // The digest covers the whole file either way. Package downloads send no
    // Accept-Encoding, so that ranges count the file's own bytes.
    bool DownloadFile(const char* lpUrl, const wchar_t* lpFilePath, const DownloadResume* pResume = nullptr);
    // What job.kept lacks of the file, over up to job.settings.nConnections
    // ranges at once (RangeDownload.h), within this client's settings, size
    // limit and time bound; connections are shared with the client's own
    // transfers. False with GetRefusal() kOneStream when a range was answered
    // with 200 (no failure is reported then: one stream must take over),
    // kRangeMismatch when a range came from another file or place; a line that
    // failed under every connection is WasDropped(). What arrived stays in the
    // file and is told to pRecord.
    bool DownloadRanges(const char* lpUrl, const wchar_t* lpFilePath, const RangeJob& job,
                        CRangeRecordCallback* pRecord);
    bool Post(const char* lpUrl, const char* lpData, long* pnHeaderSize);
    bool Get(const char* lpUrl);

    std::string GetResponse() const;
    void CloseFile();
    int GetLastCode() const;
    // MD5 (32 lowercase hex digits) of the bytes the last DownloadFile wrote.
    std::string GetDownloadMd5() const;
    TransferRefusal GetRefusal() const;
    // The length the last download's server announced, 0 when it announced none.
    uint64_t GetAnnouncedBytes() const;
    ProxyRoute GetProxyRoute() const;
    // The last transfer failed on the line (no connection, dropped, timed out,
    // stalled) rather than on an answer or a refusal: trying again may help.
    bool WasDropped() const;
    // The last transfer got no connection to its first hop at all (the
    // server, or the proxy the settings name): no name, no route, refused, or
    // no answer within the connect limit. A peer that connected and then
    // failed, refused the tunnel, stalled or never finished its TLS handshake
    // is not this.
    bool CouldNotConnect() const;
    // The final status of the last transfer, 0 when none came.
    long GetLastStatus() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
