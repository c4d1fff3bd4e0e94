/*
 * Carries a download from opening to result: Open prepares the file, the book and the connections,
 * Loop alternates between handing out pieces, driving libcurl, reading back for the digest and
 * reporting, and WindUp flushes what is left and settles the outcome. A failure goes through Fail,
 * which sets m_bStop and keeps the first outcome, so later steps may call it again without
 * overwriting the cause. Arriving bytes wait in each connection's batch before they reach the
 * sink; the record names only what the sink has written, while progress counts the batches too.
 */
#include "net/RangeDownload.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "net/RangeEngine.h"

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
}  // namespace

void CRangeEngine::Record(uint64_t nNowMs, bool bFinal) {
    if (m_pRecord == nullptr) return;
    if (!bFinal && nNowMs - m_nLastRecordMs < kRecordIntervalMs) return;
    m_nLastRecordMs = nNowMs;
    // Only bytes the file has taken are named.
    for (auto& r : m_ranges) {
        // Batches are flushed here even when far from full, so a slow connection's bytes also get
        // into the record.
        if (!FlushBatch(*r)) {
            Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, 0);
            return;
        }
    }
    if (m_sink.Written() == m_recorded) return;
    m_recorded = m_sink.Written();
    m_pRecord->OnRangesDone(m_recorded);
}

void CRangeEngine::Report(uint64_t nNowMs, bool bFinal) {
    if (m_options.pProgress == nullptr) return;
    // UINT64_MAX marks that nothing was reported yet, so the first report goes out even at 0
    // bytes.
    const bool bFirst = m_nLastReported == UINT64_MAX;
    if (!bFinal && !bFirst && nNowMs - m_nLastReportMs < kProgressIntervalMs) return;
    uint64_t nDone = m_sink.Written().Bytes();
    // With 1,000,000 bytes written and batches of 200,000 and 50,000, the report says 1,250,000.
    for (const auto& r : m_ranges) nDone += r->batch.size();
    if (nDone == m_nLastReported) return;
    m_nLastReportMs = nNowMs;
    m_nLastReported = nDone;
    m_options.pProgress->OnProgress(nullptr, static_cast<double>(m_job.nTotal),
                                    static_cast<double>(nDone));
}

RangeResult CRangeEngine::Run() {
    if (m_job.nTotal == 0 || m_job.nTotal > m_options.nLimitBytes) {
        m_result.outcome = RangeOutcome::kTooLarge;
        return m_result;
    }
    const unsigned nConnections = std::max(1u, m_job.settings.nConnections);
    if (!Open(nConnections)) return m_result;
    const uint64_t nStartMs = ::GetTickCount64();
    // Without a positive timeout the deadline stays at UINT64_MAX, which the clock does not reach.
    if (m_options.nTimeoutMs > 0) m_nDeadlineMs = nStartMs + static_cast<uint64_t>(m_options.nTimeoutMs);
    // Kept bytes count as recorded already; the record hears of them again only together with new
    // ones.
    m_recorded = m_sink.Written();
    Report(nStartMs, false);
    Loop();
    WindUp(nConnections, nStartMs);
    m_sink.Close();
    return m_result;
}

bool CRangeEngine::Open(unsigned nConnections) {
    m_sink.SetTap(m_options.pTap);
    if (const StepResult opened = m_sink.Open(m_path.c_str(), m_job.nTotal, m_job.kept); !opened) {
        runlog::Printf("GET %s: not started, the target file cannot be continued (error %lu)", m_logUrl.c_str(),
                       opened.dwError);
        m_result.outcome = RangeOutcome::kFailed;
        m_result.nCurlCode = CURLE_WRITE_ERROR;
        return false;
    }
    // The book has one claim for each connection, and nSlot below indexes it, so both counts must
    // stay equal.
    m_book = std::make_unique<CRangeBook>(m_sink.Written().Missing(m_job.nTotal), nConnections);
    m_multi.Reset(curl_multi_init());
    UniqueCurlSlist headers(curl_slist_append(nullptr, kNoAcceptEncodingHeader));
    // Appending to a non-empty list returns the same head, so headers still owns the whole list;
    // on failure it returns null and headers frees what there was.
    curl_slist* pList =
        headers ? curl_slist_append(headers.Get(), (kIfRangeHeader + m_job.validator).c_str()) : nullptr;
    if (!m_multi || !pList) {
        m_result.outcome = RangeOutcome::kFailed;
        m_result.nCurlCode = CURLE_OUT_OF_MEMORY;
        return false;
    }
    // libcurl does not copy a header list, so it is kept in a member that outlives the easy
    // handles.
    m_headers = std::move(headers);
    // Each range on a connection of its own.
    curl_multi_setopt(m_multi.Get(), CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING));
    for (unsigned i = 0; i < nConnections; ++i) {
        // Held by pointer so that a CRange keeps its address when the vector grows: the callbacks
        // get that address.
        m_ranges.push_back(std::make_unique<CRange>());
        m_ranges.back()->pOwner = this;
        m_ranges.back()->nSlot = i;
    }
    return true;
}

// Returning with m_bStop still false means that no connection is busy and no byte is unclaimed;
// WindUp takes that as grounds to finish the digest.
void CRangeEngine::Loop() {
    while (!m_bStop) {
        const uint64_t nNowMs = ::GetTickCount64();
        if (nNowMs >= m_nDeadlineMs) {
            Fail(RangeOutcome::kDropped, CURLE_OPERATION_TIMEDOUT, 0);
            return;
        }
        // Assign runs before Busy is asked, so zero busy connections means none could start, not
        // that none was given work yet.
        Assign(nNowMs);
        if (m_bStop) return;
        if (Busy() == 0) {
            if (m_book->NothingUnclaimed()) return;
            // Bytes are left but every connection is retired, so the last connection's failure
            // becomes the download's.
            if (Active() == 0) {
                Fail(m_lastFailure, m_nLastFailureCode, m_nLastFailureStatus);
                return;
            }
            // Every connection left waits out its pause.
            uint64_t nWakeMs = m_nDeadlineMs;
            // The earliest end of a pause, or the deadline, sets the sleep, between 1 and 200 ms:
            // a pause with 3000 ms left is slept in steps of 200.
            for (const auto& r : m_ranges) {
                if (r->state != LinkState::kRetired) nWakeMs = std::min(nWakeMs, r->nNotBeforeMs);
            }
            ::Sleep(static_cast<DWORD>(std::min<uint64_t>(nWakeMs > nNowMs ? nWakeMs - nNowMs : 1, kPollMs * 4)));
            continue;
        }
        int nRunning = 0;
        curl_multi_perform(m_multi.Get(), &nRunning);
        // The clock is read anew because the transfers took time, and a failed connection's pause
        // counts from this moment.
        ReadMessages(::GetTickCount64());
        if (m_bStop) return;
        if (!m_sink.Advance(kReadBackPerTurnBytes)) {
            Fail(RangeOutcome::kFailed, CURLE_READ_ERROR, 0);
            return;
        }
        Record(::GetTickCount64(), false);
        Report(::GetTickCount64(), false);
        // With no transfer left the poll would only wait out its timeout; the next turn can assign
        // work at once.
        if (Busy() > 0) curl_multi_poll(m_multi.Get(), nullptr, 0, kPollMs, nullptr);
    }
}

void CRangeEngine::WindUp(unsigned nConnections, uint64_t nStartMs) {
    const uint64_t nEndMs = ::GetTickCount64();
    // Whatever stopped it, what arrived goes to the file and the record.
    for (auto& r : m_ranges) {
        // A connection is still busy here only after a stop, since Loop otherwise leaves when none
        // is.
        if (r->state == LinkState::kBusy) {
            Remove(*r);
            LogRangeRequest(*r, m_logUrl, m_url, CURLE_ABORTED_BY_CALLBACK, r->answer.nStatus, nEndMs);
        }
        if (!FlushBatch(*r) && !m_bStop) Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, 0);
    }
    // This can fail too, so m_bStop is tested only afterwards.
    Record(nEndMs, true);
    if (!m_bStop) {
        // Advance without a bound reads back whatever the digest still lacks, which must happen
        // before FinalMd5Hex is asked.
        if (!m_sink.Written().Covers(0, m_job.nTotal) || !m_sink.Advance(UINT64_MAX)) {
            Fail(RangeOutcome::kFailed, CURLE_READ_ERROR, 0);
        } else {
            m_result.outcome = RangeOutcome::kComplete;
            m_result.md5 = m_sink.FinalMd5Hex();
            Report(nEndMs, true);
        }
    }
    if (m_pEvents == nullptr) return;
    RangeStats stats;
    stats.nReceived = m_result.nReceived;
    stats.nRequests = m_result.nRequests;
    stats.nConnections = nConnections;
    stats.nSplits = m_nSplits;
    stats.nReadBack = m_sink.ReadBack();
    stats.nElapsedMs = nEndMs - nStartMs;
    m_pEvents->OnRangesEnd(stats);
}
RangeResult DownloadRanges(CURLSH* pShare, const TransferSettings& transfer, const char* lpUrl,
                           const wchar_t* lpFilePath, const RangeJob& job, const TransferOptions& options,
                           CRangeRecordCallback* pRecord) {
    try {
        CRangeEngine engine(pShare, transfer, lpUrl, lpFilePath, job, options, pRecord);
        return engine.Run();
    } catch (...) {
        // A receiver that threw, or memory that ran out: nothing escapes.
        RangeResult result;
        // The engine is gone with its partial result, so the counts stay at 0; its destructor took
        // busy handles off the multi handle.
        result.outcome = RangeOutcome::kFailed;
        result.nCurlCode = CURLE_WRITE_ERROR;
        result.bReceiverFailed = true;
        return result;
    }
}

TransferRefusal RefusalOfRanges(const RangeResult& result, const RangeJob& job, uint64_t nLimitBytes,
                                RefusalFacts& facts) {
    facts.nStatus = result.nStatus;
    facts.contentRange = result.contentRange;
    facts.nResumeOffset = result.asked.nFirst;
    facts.nResumeTotal = job.nTotal;
    facts.nAnnounced = job.nTotal;
    facts.nDownloadLimit = nLimitBytes;
    switch (result.outcome) {
    case RangeOutcome::kMismatch:
        facts.refusal = TransferRefusal::kRangeMismatch;
        break;
    case RangeOutcome::kTooLarge:
        facts.refusal = TransferRefusal::kDownloadTooLarge;
        break;
    case RangeOutcome::kFailed:
        // Other file or libcurl errors are no refusal; nCurlCode tells of them.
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
