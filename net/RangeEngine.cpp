// The connections of a download over ranges: what each answer is judged to
// be, where its bytes go, which piece a free connection asks for next, and
// what a connection's end means for the download.
#include "net/RangeEngine.h"

#include <windows.h>

#include <algorithm>

#include "net/HttpStatus.h"
#include "net/RangeRules.h"

namespace {

// Each range's bytes go to the file in pieces of about this size: under
// Wine a WriteFile per TLS record cost more than its decryption.
constexpr size_t kBatchBytes = 512 * 1024;
// A connection that fails this many times in a row without finishing a
// range is given up for this download; the others carry on.
constexpr int kMaxFailuresInARow = 3;
// The pause before a failed connection asks again; doubled each time.
constexpr uint64_t kFirstPauseMs = 1000;

}  // namespace

unsigned CRangeEngine::Active() const {
    unsigned n = 0;
    for (const auto& r : m_ranges) n += r->state == LinkState::kRetired ? 0 : 1;
    return n;
}

unsigned CRangeEngine::Busy() const {
    unsigned n = 0;
    for (const auto& r : m_ranges) n += r->state == LinkState::kBusy ? 1 : 0;
    return n;
}

bool CRangeEngine::OthersActive(const CRange& r) const {
    for (const auto& other : m_ranges) {
        if (other.get() != &r && other->state != LinkState::kRetired) return true;
    }
    return false;
}

size_t CRangeEngine::HeaderCallback(char* pData, size_t nSize, size_t nCount, void* pRange) {
    CRange* r = static_cast<CRange*>(pRange);
    try {
        return static_cast<CRangeEngine*>(r->pOwner)->OnHeader(*r, pData, nSize * nCount);
    } catch (...) {
        StopRequest(*r, RequestStop::kThrew);
        return 0;
    }
}

size_t CRangeEngine::WriteCallback(char* pData, size_t nSize, size_t nCount, void* pRange) {
    CRange* r = static_cast<CRange*>(pRange);
    try {
        return static_cast<CRangeEngine*>(r->pOwner)->OnWrite(*r, pData, nSize * nCount);
    } catch (...) {
        StopRequest(*r, RequestStop::kThrew);
        return 0;
    }
}

// A 200 or a 206 is judged as soon as its headers are in, so that a refused
// one brings as little as possible. Other statuses are judged by their body
// or their end: libcurl hands over no body of an answer it goes past (a
// redirect it follows, a proxy's request for credentials it meets).
size_t CRangeEngine::OnHeader(CRange& r, const char* pData, size_t nBytes) {
    if (r.verdict != Verdict::kPending) return nBytes;
    KeepDownloadHeader(pData, nBytes, r.answer, r.contentRange);
    if (IsEndOfHeaders(pData, nBytes) && (r.answer.nStatus == kStatusOk || r.answer.nStatus == kStatusPartial)) {
        Judge(r);
        if (r.verdict != Verdict::kTake) return 0;
    }
    return nBytes;
}

void CRangeEngine::Judge(CRange& r) {
    uint64_t nEnd = 0;
    switch (ClassifyPieceAnswer(r.asked, m_job.nTotal, m_job.validator, r.answer.nStatus, r.contentRange,
                                r.answer.bEncoded, r.answer.etag, r.answer.lastModified, nEnd)) {
    case PieceAnswer::kTake:
        r.verdict = Verdict::kTake;
        // A server that caps its ranges: the rest is asked again.
        m_book->Cap(r.nSlot, nEnd);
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

size_t CRangeEngine::OnWrite(CRange& r, const char* pData, size_t nBytes) {
    if (r.verdict == Verdict::kPending) {
        // The body of an answer other than 200 or 206.
        r.answer.nStatus = 0;
        curl_easy_getinfo(r.easy.Get(), CURLINFO_RESPONSE_CODE, &r.answer.nStatus);
        Judge(r);
    }
    if (r.verdict != Verdict::kTake) return 0;
    // Past the point a split gave to another range: this one is done.
    const size_t nTake = static_cast<size_t>(m_book->Take(r.nSlot, nBytes));
    if (nTake == 0) return 0;
    if (r.batch.capacity() < kBatchBytes) r.batch.reserve(kBatchBytes);
    r.batch.insert(r.batch.end(), pData, pData + nTake);
    const uint64_t nNowMs = ::GetTickCount64();
    if (r.nFirstByteMs == 0) r.nFirstByteMs = nNowMs;
    r.nLastByteMs = nNowMs;
    r.nBytes += nTake;
    m_result.nReceived += nTake;
    if (r.batch.size() >= kBatchBytes && !FlushBatch(r)) {
        StopRequest(r, RequestStop::kWriteFailed);
        return 0;
    }
    return nTake;
}

bool CRangeEngine::FlushBatch(CRange& r) {
    if (r.batch.empty()) return true;
    std::vector<char> bytes;
    bytes.swap(r.batch);
    const uint64_t nAt = r.nBatchAt;
    r.nBatchAt = m_book->Held(r.nSlot).nNext;
    return m_sink.Write(nAt, std::move(bytes));
}

// r asks for piece, which the book holds for it.
bool CRangeEngine::Start(CRange& r, const ByteRange& piece, uint64_t nNowMs) {
    if (!r.easy && !SetUpRangeHandle(r, m_pShare, m_headers.Get(), m_url, m_transfer, &CRangeEngine::WriteCallback,
                                     &CRangeEngine::HeaderCallback)) {
        m_book->Release(r.nSlot);
        Fail(RangeOutcome::kFailed, CURLE_OUT_OF_MEMORY, 0);
        return false;
    }
    const CURLcode rc = AskRange(r, m_multi.Get(), m_url, piece, nNowMs, m_nDeadlineMs);
    if (rc != CURLE_OK) {
        m_book->Release(r.nSlot);
        Fail(RangeOutcome::kFailed, rc, 0);
        return false;
    }
    ++m_result.nRequests;
    return true;
}

void CRangeEngine::Remove(CRange& r) {
    if (r.state != LinkState::kBusy) return;
    curl_multi_remove_handle(m_multi.Get(), r.easy.Get());
    r.state = LinkState::kIdle;
}

// Free connections ask for the lowest bytes nobody holds; once there are
// none, a free connection takes half of a slow range, or the whole rest of
// one that stopped bringing anything.
void CRangeEngine::Assign(uint64_t nNowMs) {
    for (auto& slot : m_ranges) {
        CRange& r = *slot;
        if (m_bStop) return;
        if (r.state != LinkState::kIdle || nNowMs < r.nNotBeforeMs) continue;
        ByteRange piece;
        if (m_book->ClaimNext(r.nSlot, Active(), m_job.settings, piece)) {
            Start(r, piece, nNowMs);
            continue;
        }
        if (!TakeFromRangeInFlight(r, nNowMs)) return;
    }
}

bool CRangeEngine::TakeFromRangeInFlight(CRange& thief, uint64_t nNowMs) {
    std::vector<RangeInFlight> inFlight;
    std::vector<CRange*> owners;
    for (auto& slot : m_ranges) {
        CRange& r = *slot;
        if (r.state != LinkState::kBusy || r.verdict == Verdict::kWholeFile || r.verdict == Verdict::kMismatch ||
            r.verdict == Verdict::kRefused)
            continue;
        const RangeInFlight f = InFlightOf(r, m_book->Held(r.nSlot), nNowMs);
        inFlight.push_back(f);
        owners.push_back(&r);
    }
    const RangeTake take = ChooseTake(inFlight, m_job.settings);
    if (take.kind == TakeKind::kNone) return false;
    CRange& victim = *owners[take.nIndex];
    const RangeClaim held = m_book->Held(victim.nSlot);
    const ByteRange rest = m_book->CutAt(victim.nSlot, take.nAt);
    if (take.kind == TakeKind::kSplit) {
        if (m_pEvents)
            m_pEvents->OnSplit(victim.asked, take.nAt, held.nEnd - held.nNext, inFlight[take.nIndex].nBytesPerSecond);
    } else {
        if (m_pEvents) m_pEvents->OnTakenOver(victim.asked, take.nAt, inFlight[take.nIndex].nQuietMs);
        // Its rest goes to the thief, not back to the pool.
        StopRequest(victim, RequestStop::kTakenOver);
        Finish(victim, CURLE_OPERATION_TIMEDOUT, nNowMs);
    }
    ++m_nSplits;
    m_book->Claim(thief.nSlot, rest);
    return Start(thief, rest, nNowMs);
}

void CRangeEngine::ReadMessages(uint64_t nNowMs) {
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
        const RangeClaim& held = m_book->Held(r.nSlot);
        if (r.state == LinkState::kBusy && r.verdict == Verdict::kTake && held.Brought() && held.nEnd < r.asked.nEnd)
            Finish(r, CURLE_OK, nNowMs);
    }
}

void CRangeEngine::Finish(CRange& r, CURLcode rc, uint64_t nNowMs) {
    Remove(r);
    const bool bFlushed = FlushBatch(r);
    long nStatus = 0;
    curl_easy_getinfo(r.easy.Get(), CURLINFO_RESPONSE_CODE, &nStatus);
    // An answer without a body is judged by its status now.
    if (r.verdict == Verdict::kPending && rc == CURLE_OK) {
        r.answer.nStatus = nStatus;
        Judge(r);
    }
    const bool bDone =
        r.verdict == Verdict::kTake && m_book->Held(r.nSlot).Brought() && r.stop != RequestStop::kTakenOver;
    LogRangeRequest(r, m_logUrl, m_url, bDone ? CURLE_OK : rc, nStatus, nNowMs);
    if (r.stop == RequestStop::kThrew) {
        m_result.bReceiverFailed = true;
        Fail(RangeOutcome::kFailed, CURLE_WRITE_ERROR, nStatus);
        return;
    }
    if (r.stop == RequestStop::kWriteFailed || !bFlushed) {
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
        m_book->Release(r.nSlot);
        m_lastFailure = RangeOutcome::kStatus;
        m_nLastFailureCode = CURLE_OK;
        m_nLastFailureStatus = r.answer.nStatus;
        r.state = LinkState::kRetired;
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
    m_book->Release(r.nSlot);
    if (!(IsDroppedCode(rc) || rc == CURLE_OK)) {
        Fail(RangeOutcome::kFailed, rc, nStatus);
        return;
    }
    m_lastFailure = RangeOutcome::kDropped;
    m_nLastFailureCode = rc == CURLE_OK ? CURLE_PARTIAL_FILE : rc;
    m_nLastFailureStatus = nStatus;
    ++r.nFailures;
    if (r.nFailures >= kMaxFailuresInARow) {
        r.state = LinkState::kRetired;
        if (OthersActive(r) && m_pEvents) m_pEvents->OnConnectionGivenUp(r.nFailures, m_nLastFailureCode, Active());
        return;
    }
    r.nNotBeforeMs = nNowMs + (kFirstPauseMs << (r.nFailures - 1));
}
