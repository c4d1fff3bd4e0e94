// The object every transfer of a run shares: one libcurl easy handle with its
// connection cache and TLS resumption data (shared with the handles of a
// download over ranges), the route the system's settings give each URL, and
// the settings made once. Each transfer is a call that takes its own options
// and returns what it came to. An https URL is fetched over https only,
// redirects included.
#pragma once

#include <cstdint>
#include <memory>

#include "net/RangeJob.h"
#include "net/TransferCallbacks.h"
#include "net/TransferResult.h"

class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Settings every following transfer of this client follows.
    bool SetFormHeader();
    void SetUserAgent(const char* lpUserAgent);
    // Bounds each transfer as a whole unless its options bound it.
    void SetTimeout(long nSeconds);
    void SetConnectTimeout(long nSeconds);
    // The same bound in milliseconds (at least 1: libcurl reads 0 as its default).
    void SetConnectTimeoutMs(long nMilliseconds);
    // Aborts a transfer that stays below nBytesPerSecond for nSeconds.
    void SetLowSpeedLimit(long nBytesPerSecond, long nSeconds);

    // With options.resume.nOffset 0 the file is created anew. Otherwise the
    // file's first nOffset bytes are kept and the rest is asked for with
    // Range and If-Range: a 206 for exactly that rest continues the file, a
    // 200 replaces it from its first byte, a 206 for anything else stops the
    // transfer (kRangeMismatch) and any other answer leaves the file as it was.
    // The digest covers the whole file either way. Package downloads send no
    // Accept-Encoding, so that ranges count the file's own bytes. The file is
    // closed when the call returns. A transfer options.pHandOver hands over ends
    // with HandOver::kToRanges, its bytes in the file, and no failure report.
    TransferResult DownloadFile(const char* lpUrl, const wchar_t* lpFilePath, const TransferOptions& options = {});
    // What job.kept lacks of the file, over up to job.settings.nConnections
    // ranges at once (RangeDownload.h), within this client's settings and
    // the options' size limit and time bound; connections are shared with
    // the client's own transfers. A range answered with 200 ends it with
    // HandOver::kToOneStream (no failure is reported then: one stream must
    // take over), one from another file or place with kRangeMismatch; a line
    // that failed under every connection is bDropped. What arrived stays in
    // the file and is told to pRecord.
    TransferResult DownloadRanges(const char* lpUrl, const wchar_t* lpFilePath, const RangeJob& job,
                                  const TransferOptions& options, CRangeRecordCallback* pRecord);
    TransferResult Post(const char* lpUrl, const char* lpData, const TransferOptions& options = {});
    TransferResult Get(const char* lpUrl, const TransferOptions& options = {});

private:
    // Post (lpPostData given) and Get: an answer held in memory.
    TransferResult Exchange(const char* lpUrl, const char* lpPostData, const TransferOptions& options);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
