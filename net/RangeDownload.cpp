#include "net/RangeDownload.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "base/RunLog.h"
#include "net/CurlHandles.h"
#include "net/RangeRequest.h"
#include "net/RangeRules.h"
#include "net/RangeSink.h"

namespace {

// The record of the bytes written is brought up to date this often while
// they grow: a kill loses at most what arrived since.
constexpr uint64_t kRecordIntervalMs = 250;
// Progress reports go out at most this often (the first and the last always).
constexpr uint64_t kProgressIntervalMs = 50;
// Bytes the digest reads back between two turns of the loop, so that the
// transfers are not held up for long.
constexpr uint64_t kReadBackPerTurnBytes = 4 * 1024 * 1024;
// The longest wait for activity on the connections before the loop turns.
constexpr int kPollMs = 50;
// Each range's bytes go to the file in pieces of about this size: under
// Wine a WriteFile per TLS record cost more than its decryption.
constexpr size_t kBatchBytes = 512 * 1024;
// A connection that fails this many times in a row without finishing a
// range is given up for this download; the others carry on.
constexpr int kMaxFailuresInARow = 3;
// The pause before a failed connection asks again; doubled each time.
constexpr uint64_t kFirstPauseMs = 1000;
constexpr long kStatusOk = 200;
constexpr long kStatusPartial = 206;

class CEngine {
public:
    CEngine(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl, const wchar_t* lpFilePath,
            const RangeJob& job, const RangeReceivers& receivers)
        : m_pShare(pShare), m_transfer(transfer), m_url(lpUrl ? lpUrl : ""), m_logUrl(runlog::UrlWithoutQuery(m_url)),
          m_path(lpFilePath ? lpFilePath : L""), m_job(job), m_pProgress(receivers.pProgress),
          m_lpProgressUrl(receivers.lpProgressUrl), m_pRecord(receivers.pRecord), m_pEvents(receivers.pEvents) {}

    ~CEngine() {
        for (auto& r : m_ranges) {
            if (r->bBusy) curl_multi_remove_handle(m_multi.Get(), r->easy.Get());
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
    void GiveBack(uint64_t nFirst, uint64_t nEnd) { m_unclaimed.Add(nFirst, nEnd); }
    unsigned Active() const;
    unsigned Busy() const;
    bool OthersActive(const CRange& r) const;
    void Record(uint64_t nNowMs, bool bFinal);
    void Report(uint64_t nNowMs, bool bFinal);

    static size_t HeaderCallback(char* pData, size_t nSize, size_t nCount, void* pRange);
    static size_t WriteCallback(char* pData, size_t nSize, size_t nCount, void* pRange);

    CURLSH* m_pShare;
    const TransferSettings& m_transfer;
    const std::string m_url;
    const std::string m_logUrl;
    const std::wstring m_path;
    const RangeJob& m_job;
    CHttpClientCallback* m_pProgress;
    const char* m_lpProgressUrl;
    CRangeRecordCallback* m_pRecord;
    CRangeEventCallback* m_pEvents;

    UniqueCurlMulti m_multi;
    UniqueCurlSlist m_headers;
    std::vector<std::unique_ptr<CRange>> m_ranges;
    CRangeSink m_sink;
    CByteRanges m_unclaimed;  // neither in the file nor asked for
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

unsigned CEngine::Active() const {
    unsigned n = 0;
    for (const auto& r : m_ranges) n += r->bRetired ? 0 : 1;
    return n;
}

unsigned CEngine::Busy() const {
    unsigned n = 0;
    for (const auto& r : m_ranges) n += r->bBusy ? 1 : 0;
    return n;
}

bool CEngine::OthersActive(const CRange& r) const {
    for (const auto& other : m_ranges) {
        if (other.get() != &r && !other->bRetired) return true;
    }
    return false;
}

size_t CEngine::HeaderCallback(char* pData, size_t nSize, size_t nCount, void* pRange) {
    CRange* r = static_cast<CRange*>(pRange);
    try {
        return static_cast<CEngine*>(r->pOwner)->OnHeader(*r, pData, nSize * nCount);
    } catch (...) {
        r->bThrew = true;
        return 0;
    }
}

size_t CEngine::WriteCallback(char* pData, size_t nSize, size_t nCount, void* pRange) {
    CRange* r = static_cast<CRange*>(pRange);
    try {
        return static_cast<CEngine*>(r->pOwner)->OnWrite(*r, pData, nSize * nCount);
    } catch (...) {
        r->bThrew = true;
        return 0;
    }
}

// A 200 or a 206 is judged as soon as its headers are in, so that a refused
// one brings as little as possible. Other statuses are judged by their body
// or their end: libcurl hands over no body of an answer it goes past (a
// redirect it follows, a proxy's request for credentials it meets).
size_t CEngine::OnHeader(CRange& r, const char* pData, size_t nBytes) {
    if (r.verdict != Verdict::kPending) return nBytes;
    KeepDownloadHeader(pData, nBytes, r.answer, r.contentRange);
    if (IsEndOfHeaders(pData, nBytes) && (r.answer.nStatus == kStatusOk || r.answer.nStatus == kStatusPartial)) {
        Judge(r);
        if (r.verdict != Verdict::kTake) return 0;
    }
    return nBytes;
}

void CEngine::Judge(CRange& r) {
    uint64_t nEnd = 0;
    switch (ClassifyPieceAnswer(r.asked, m_job.nTotal, m_job.validator, r.answer.nStatus, r.contentRange,
                                r.answer.bEncoded, r.answer.etag, r.answer.lastModified, nEnd)) {
    case PieceAnswer::kTake:
        r.verdict = Verdict::kTake;
        // A server that caps its ranges: the rest is asked again.
        if (nEnd < r.piece.nEnd) {
            GiveBack(nEnd, r.piece.nEnd);
            r.piece.nEnd = nEnd;
        }
        return;
    case PieceAnswer::kWholeFile:
        r.verdict = Verdict::kWholeFile;
        return;
    case PieceAnswer::kMismatch:
        r.verdict = Verdict::kMismatch;
        return;
    case PieceAnswer::kRefused:
        r.verdict = Verdict::kRefused;
        return;
    }
}

size_t CEngine::OnWrite(CRange& r, const char* pData, size_t nBytes) {
    if (r.verdict == Verdict::kPending) {
        // The body of an answer other than 200 or 206.
        r.answer.nStatus = 0;
        curl_easy_getinfo(r.easy.Get(), CURLINFO_RESPONSE_CODE, &r.answer.nStatus);
        Judge(r);
    }
    if (r.verdict != Verdict::kTake) return 0;
    // Past the point a split gave to another range: this one is done.
    if (r.nNext >= r.piece.nEnd) return 0;
    const size_t nTake = static_cast<size_t>(std::min<uint64_t>(nBytes, r.piece.nEnd - r.nNext));
    if (r.batch.capacity() < kBatchBytes) r.batch.reserve(kBatchBytes);
    r.batch.insert(r.batch.end(), pData, pData + nTake);
    const uint64_t nNowMs = ::GetTickCount64();
    if (r.nFirstByteMs == 0) r.nFirstByteMs = nNowMs;
    r.nLastByteMs = nNowMs;
    r.nNext += nTake;
    r.nBytes += nTake;
    m_result.nReceived += nTake;
    if (r.batch.size() >= kBatchBytes && !FlushBatch(r)) {
        r.bWriteFailed = true;
        return 0;
    }
    return nTake;
}

bool CEngine::FlushBatch(CRange& r) {
    if (r.batch.empty()) return true;
    std::vector<char> bytes;
    bytes.swap(r.batch);
    const uint64_t nAt = r.nBatchAt;
    r.nBatchAt = r.nNext;
    return m_sink.Write(nAt, std::move(bytes));
}

bool CEngine::Start(CRange& r, const ByteRange& piece, uint64_t nNowMs) {
    if (!r.easy && !SetUpRangeHandle(r, m_pShare, m_headers.Get(), m_url, m_transfer, &CEngine::WriteCallback,
                                     &CEngine::HeaderCallback)) {
        GiveBack(piece.nFirst, piece.nEnd);
        Fail(RangeOutcome::kFailed, CURLE_OUT_OF_MEMORY, 0);
        return false;
    }
    const CURLcode rc = AskRange(r, m_multi.Get(), m_url, piece, nNowMs, m_nDeadlineMs);
    if (rc != CURLE_OK) {
        GiveBack(piece.nFirst, piece.nEnd);
        Fail(RangeOutcome::kFailed, rc, 0);
        return false;
    }
    ++m_result.nRequests;
    return true;
}

void CEngine::Remove(CRange& r) {
    if (!r.bBusy) return;
    curl_multi_remove_handle(m_multi.Get(), r.easy.Get());
    r.bBusy = false;
}

// Free connections ask for the lowest bytes nobody holds; once there are
// none, a free connection takes half of a slow range, or the whole rest of
// one that stopped bringing anything.
void CEngine::Assign(uint64_t nNowMs) {
    for (auto& slot : m_ranges) {
        CRange& r = *slot;
        if (m_bStop) return;
        if (r.bBusy || r.bRetired || nNowMs < r.nNotBeforeMs) continue;
        ByteRange piece;
        if (NextPiece(m_unclaimed, Active(), m_job.settings, piece)) {
            m_unclaimed.Remove(piece.nFirst, piece.nEnd);
            Start(r, piece, nNowMs);
            continue;
        }
        if (!TakeFromRangeInFlight(r, nNowMs)) return;
    }
}

bool CEngine::TakeFromRangeInFlight(CRange& thief, uint64_t nNowMs) {
    std::vector<RangeInFlight> inFlight;
    std::vector<CRange*> owners;
    for (auto& slot : m_ranges) {
        CRange& r = *slot;
        if (!r.bBusy || r.verdict == Verdict::kWholeFile || r.verdict == Verdict::kMismatch ||
            r.verdict == Verdict::kRefused)
            continue;
        const RangeInFlight f = InFlightOf(r, nNowMs);
        inFlight.push_back(f);
        owners.push_back(&r);
    }
    const RangeTake take = ChooseTake(inFlight, m_job.settings);
    if (take.kind == TakeKind::kNone) return false;
    CRange& victim = *owners[take.nIndex];
    const uint64_t nEnd = victim.piece.nEnd;
    if (take.kind == TakeKind::kSplit) {
        if (m_pEvents) m_pEvents->OnSplit(victim.asked, take.nAt, nEnd - victim.nNext, inFlight[take.nIndex].nBytesPerSecond);
        victim.piece.nEnd = take.nAt;
    } else {
        if (m_pEvents) m_pEvents->OnTakenOver(victim.asked, take.nAt, inFlight[take.nIndex].nQuietMs);
        // Its rest goes to the thief, not back to the pool.
        victim.piece.nEnd = take.nAt;
        victim.bTakenOver = true;
        Finish(victim, CURLE_OPERATION_TIMEDOUT, nNowMs);
    }
    ++m_nSplits;
    return Start(thief, ByteRange{take.nAt, nEnd}, nNowMs);
}

void CEngine::ReadMessages(uint64_t nNowMs) {
    int nLeft = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi.Get(), &nLeft)) {
        if (msg->msg != CURLMSG_DONE) continue;
        void* p = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &p);
        if (p != nullptr) Finish(*static_cast<CRange*>(p), msg->data.result, nNowMs);
    }
    // A range that reached the point a split gave away has all it needs:
    // stopped now rather than when the server's next bytes come.
    for (auto& slot : m_ranges) {
        CRange& r = *slot;
        if (r.bBusy && r.verdict == Verdict::kTake && r.nNext >= r.piece.nEnd && r.piece.nEnd < r.asked.nEnd)
            Finish(r, CURLE_OK, nNowMs);
    }
}

void CEngine::Finish(CRange& r, CURLcode rc, uint64_t nNowMs) {
    Remove(r);
    const bool bFlushed = FlushBatch(r);
    long nStatus = 0;
    curl_easy_getinfo(r.easy.Get(), CURLINFO_RESPONSE_CODE, &nStatus);
    // An answer without a body is judged by its status now.
    if (r.verdict == Verdict::kPending && rc == CURLE_OK) {
        r.answer.nStatus = nStatus;
        Judge(r);
    }
    const bool bDone = r.verdict == Verdict::kTake && r.nNext >= r.piece.nEnd && !r.bTakenOver;
    LogRangeRequest(r, m_logUrl, m_url, bDone ? CURLE_OK : rc, nStatus, nNowMs);
    if (r.bThrew) {
        m_result.bReceiverFailed = true;
        Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, nStatus);
        return;
    }
    if (r.bWriteFailed || !bFlushed) {
        Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, nStatus);
        return;
    }
    switch (r.verdict) {
    case Verdict::kWholeFile:
    case Verdict::kMismatch:
        m_result.contentRange = r.contentRange;
        m_result.etag = r.answer.etag;
        m_result.lastModified = r.answer.lastModified;
        m_result.asked = r.asked;
        Fail(r.verdict == Verdict::kWholeFile ? RangeOutcome::kWholeFile : RangeOutcome::kMismatch, CURLE_OK,
             r.answer.nStatus);
        return;
    case Verdict::kRefused:
        GiveBack(r.nNext, r.piece.nEnd);
        m_lastFailure = RangeOutcome::kStatus;
        m_nLastFailureCode = CURLE_OK;
        m_nLastFailureStatus = r.answer.nStatus;
        r.bRetired = true;
        if (OthersActive(r) && m_pEvents) m_pEvents->OnConnectionRefused(r.answer.nStatus, Active());
        return;
    case Verdict::kPending:
    case Verdict::kTake:
        break;
    }
    if (bDone) {
        r.nFailures = 0;
        return;
    }
    // It did not bring all of its range: the rest is asked again, by
    // whichever connection is free first.
    GiveBack(r.nNext, r.piece.nEnd);
    if (!(IsDroppedCode(rc) || rc == CURLE_OK)) {
        Fail(RangeOutcome::kFailed, rc, nStatus);
        return;
    }
    m_lastFailure = RangeOutcome::kDropped;
    m_nLastFailureCode = rc == CURLE_OK ? CURLE_PARTIAL_FILE : rc;
    m_nLastFailureStatus = nStatus;
    ++r.nFailures;
    if (r.nFailures >= kMaxFailuresInARow) {
        r.bRetired = true;
        if (OthersActive(r) && m_pEvents) m_pEvents->OnConnectionGivenUp(r.nFailures, m_nLastFailureCode, Active());
        return;
    }
    r.nNotBeforeMs = nNowMs + (kFirstPauseMs << (r.nFailures - 1));
}

void CEngine::Record(uint64_t nNowMs, bool bFinal) {
    if (m_pRecord == nullptr) return;
    if (!bFinal && nNowMs - m_nLastRecordMs < kRecordIntervalMs) return;
    m_nLastRecordMs = nNowMs;
    // Only bytes the file has taken are named.
    for (auto& r : m_ranges) {
        if (!FlushBatch(*r)) {
            Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, 0);
            return;
        }
    }
    if (m_sink.Written() == m_recorded) return;
    m_recorded = m_sink.Written();
    m_pRecord->OnRangesDone(m_recorded);
}

void CEngine::Report(uint64_t nNowMs, bool bFinal) {
    if (m_pProgress == nullptr) return;
    const bool bFirst = m_nLastReported == UINT64_MAX;
    if (!bFinal && !bFirst && nNowMs - m_nLastReportMs < kProgressIntervalMs) return;
    uint64_t nDone = m_sink.Written().Bytes();
    for (const auto& r : m_ranges) nDone += r->batch.size();
    if (nDone == m_nLastReported) return;
    m_nLastReportMs = nNowMs;
    m_nLastReported = nDone;
    m_pProgress->OnProgress(m_lpProgressUrl, static_cast<double>(m_job.nTotal), static_cast<double>(nDone));
}

RangeResult CEngine::Run() {
    if (m_job.nTotal == 0 || m_job.nTotal > m_job.nLimitBytes) {
        m_result.outcome = RangeOutcome::kTooLarge;
        return m_result;
    }
    m_sink.SetTap(m_job.pTap);
    if (!m_sink.Open(m_path.c_str(), m_job.nTotal, m_job.kept)) {
        runlog::Printf("GET %s: not started, the target file cannot be continued (error %lu)", m_logUrl.c_str(),
                       ::GetLastError());
        m_result.outcome = RangeOutcome::kFailed;
        m_result.nCurlCode = CURLE_WRITE_ERROR;
        return m_result;
    }
    m_unclaimed = m_sink.Written().Missing(m_job.nTotal);
    m_multi.Reset(curl_multi_init());
    UniqueCurlSlist headers(curl_slist_append(nullptr, kNoAcceptEncodingHeader));
    curl_slist* pList =
        headers ? curl_slist_append(headers.Get(), (kIfRangeHeader + m_job.validator).c_str()) : nullptr;
    if (!m_multi || !pList) {
        m_result.outcome = RangeOutcome::kFailed;
        m_result.nCurlCode = CURLE_OUT_OF_MEMORY;
        return m_result;
    }
    m_headers = std::move(headers);
    // Each range on a connection of its own.
    curl_multi_setopt(m_multi.Get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    const unsigned nConnections = std::max(1u, m_job.settings.nConnections);
    for (unsigned i = 0; i < nConnections; ++i) {
        m_ranges.push_back(std::make_unique<CRange>());
        m_ranges.back()->pOwner = this;
    }
    const uint64_t nStartMs = ::GetTickCount64();
    if (m_job.nTimeoutMs > 0) m_nDeadlineMs = nStartMs + m_job.nTimeoutMs;
    m_recorded = m_sink.Written();
    Report(nStartMs, false);

    while (!m_bStop) {
        const uint64_t nNowMs = ::GetTickCount64();
        if (nNowMs >= m_nDeadlineMs) {
            Fail(RangeOutcome::kDropped, CURLE_OPERATION_TIMEDOUT, 0);
            break;
        }
        Assign(nNowMs);
        if (m_bStop) break;
        if (Busy() == 0) {
            if (m_unclaimed.Empty()) break;
            if (Active() == 0) {
                Fail(m_lastFailure, m_nLastFailureCode, m_nLastFailureStatus);
                break;
            }
            // Every connection left waits out its pause.
            uint64_t nWakeMs = m_nDeadlineMs;
            for (const auto& r : m_ranges) {
                if (!r->bRetired) nWakeMs = std::min(nWakeMs, r->nNotBeforeMs);
            }
            ::Sleep(static_cast<DWORD>(std::min<uint64_t>(nWakeMs > nNowMs ? nWakeMs - nNowMs : 1, kPollMs * 4)));
            continue;
        }
        int nRunning = 0;
        curl_multi_perform(m_multi.Get(), &nRunning);
        ReadMessages(::GetTickCount64());
        if (m_bStop) break;
        if (!m_sink.Advance(kReadBackPerTurnBytes)) {
            Fail(RangeOutcome::kFailed, CURLE_READ_ERROR, 0);
            break;
        }
        Record(::GetTickCount64(), false);
        Report(::GetTickCount64(), false);
        if (Busy() > 0) curl_multi_poll(m_multi.Get(), nullptr, 0, kPollMs, nullptr);
    }
    const uint64_t nEndMs = ::GetTickCount64();
    // Whatever stopped it, what arrived goes to the file and the record.
    for (auto& r : m_ranges) {
        if (r->bBusy) {
            Remove(*r);
            LogRangeRequest(*r, m_logUrl, m_url, CURLE_ABORTED_BY_CALLBACK, r->answer.nStatus, nEndMs);
        }
        if (!FlushBatch(*r) && !m_bStop) Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, 0);
    }
    Record(nEndMs, true);
    if (!m_bStop) {
        if (!m_sink.Written().Covers(0, m_job.nTotal) || !m_sink.Advance(UINT64_MAX)) {
            Fail(RangeOutcome::kFailed, CURLE_READ_ERROR, 0);
        } else {
            m_result.outcome = RangeOutcome::kComplete;
            m_result.md5 = m_sink.FinalMd5Hex();
            Report(nEndMs, true);
        }
    }
    if (m_pEvents) {
        RangeStats stats;
        stats.nReceived = m_result.nReceived;
        stats.nRequests = m_result.nRequests;
        stats.nConnections = nConnections;
        stats.nSplits = m_nSplits;
        stats.nReadBack = m_sink.ReadBack();
        stats.nElapsedMs = nEndMs - nStartMs;
        m_pEvents->OnRangesEnd(stats);
    }
    m_sink.Close();
    return m_result;
}

}  // namespace

RangeResult DownloadRanges(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl,
                           const wchar_t* lpFilePath, const RangeJob& job, const RangeReceivers& receivers) {
    try {
        CEngine engine(pShare, transfer, lpUrl, lpFilePath, job, receivers);
        return engine.Run();
    } catch (...) {
        // A receiver that threw, or memory that ran out: nothing escapes.
        RangeResult result;
        result.outcome = RangeOutcome::kFailed;
        result.nCurlCode = CURLE_WRITE_ERROR;
        result.bReceiverFailed = true;
        return result;
    }
}

TransferRefusal RefusalOfRanges(const RangeResult& result, const RangeJob& job, RefusalFacts& facts) {
    facts.nStatus = result.nStatus;
    facts.contentRange = result.contentRange;
    facts.nResumeOffset = result.asked.nFirst;
    facts.nResumeTotal = job.nTotal;
    facts.nAnnounced = job.nTotal;
    facts.nDownloadLimit = job.nLimitBytes;
    switch (result.outcome) {
    case RangeOutcome::kMismatch:
        facts.refusal = TransferRefusal::kRangeMismatch;
        break;
    case RangeOutcome::kTooLarge:
        facts.refusal = TransferRefusal::kDownloadTooLarge;
        break;
    case RangeOutcome::kFailed:
        facts.refusal = result.bReceiverFailed ? TransferRefusal::kReceiverFailed : TransferRefusal::kNone;
        break;
    case RangeOutcome::kComplete:
    case RangeOutcome::kWholeFile:
    case RangeOutcome::kDropped:
    case RangeOutcome::kStatus:
        facts.refusal = TransferRefusal::kNone;
        break;
    }
    return facts.refusal;
}
