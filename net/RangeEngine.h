// The engine of a download over ranges (RangeDownload.h): its connections,
// the book of who holds which bytes, the file, and the loop that drives them.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/RunLog.h"
#include "net/CurlHandles.h"
#include "net/RangeBook.h"
#include "net/RangeDownload.h"
#include "net/RangeRequest.h"
#include "net/RangeSink.h"

class CRangeEngine {
public:
    CRangeEngine(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl, const wchar_t* lpFilePath,
            const RangeJob& job, const TransferOptions& options, CRangeRecordCallback* pRecord)
        : m_pShare(pShare), m_transfer(transfer), m_url(lpUrl ? lpUrl : ""), m_logUrl(runlog::UrlWithoutQuery(m_url)),
          m_path(lpFilePath ? lpFilePath : L""), m_job(job), m_options(options),
          m_pEvents(options.pRangeEvents), m_pRecord(pRecord) {}

    ~CRangeEngine() {
        for (auto& r : m_ranges) {
            if (r->state == LinkState::kBusy) curl_multi_remove_handle(m_multi.Get(), r->easy.Get());
        }
    }

    RangeResult Run();

    // Called from the handles' callbacks.
    size_t OnHeader(CRange& r, const char* pData, size_t nBytes);
    size_t OnWrite(CRange& r, const char* pData, size_t nBytes);

private:
    void Fail(RangeOutcome outcome, int nCode, long nStatus) {
        if (m_bStop) return;
        m_bStop = true;
        m_result.outcome = outcome;
        m_result.nCurlCode = nCode;
        m_result.nStatus = nStatus;
    }
    bool Start(CRange& r, const ByteRange& piece, uint64_t nNowMs);
    void Assign(uint64_t nNowMs);
    bool TakeFromRangeInFlight(CRange& thief, uint64_t nNowMs);
    void ReadMessages(uint64_t nNowMs);
    void Finish(CRange& r, CURLcode rc, uint64_t nNowMs);
    void Judge(CRange& r);
    void Remove(CRange& r);
    bool FlushBatch(CRange& r);
    unsigned Active() const;
    unsigned Busy() const;
    bool OthersActive(const CRange& r) const;
    void Record(uint64_t nNowMs, bool bFinal);
    void Report(uint64_t nNowMs, bool bFinal);
    // Run's parts: the file, the book, the handles; the loop; what arrived
    // goes to the file and the record, and the digest is taken.
    bool Open(unsigned nConnections);
    void Loop();
    void WindUp(unsigned nConnections, uint64_t nStartMs);

    static size_t HeaderCallback(char* pData, size_t nSize, size_t nCount, void* pRange);
    static size_t WriteCallback(char* pData, size_t nSize, size_t nCount, void* pRange);

    CURLSH* m_pShare;
    const TransferSettings& m_transfer;
    const std::string m_url;
    const std::string m_logUrl;
    const std::wstring m_path;
    const RangeJob& m_job;
    const TransferOptions& m_options;  // the bounds and the receivers
    CRangeEventCallback* m_pEvents;
    CRangeRecordCallback* m_pRecord;

    UniqueCurlMulti m_multi;
    UniqueCurlSlist m_headers;
    std::vector<std::unique_ptr<CRange>> m_ranges;
    CRangeSink m_sink;
    std::unique_ptr<CRangeBook> m_book;  // who holds which bytes, once the file is open
    uint64_t m_nDeadlineMs = UINT64_MAX;
    bool m_bStop = false;
    RangeResult m_result;
    // The last failure of a connection, which ends the download when every
    // connection has been given up.
    RangeOutcome m_lastFailure = RangeOutcome::kDropped;
    int m_nLastFailureCode = 0;
    long m_nLastFailureStatus = 0;
    uint64_t m_nLastRecordMs = 0;
    CByteRanges m_recorded;
    uint64_t m_nLastReportMs = 0;
    uint64_t m_nLastReported = UINT64_MAX;
    unsigned m_nSplits = 0;
};
