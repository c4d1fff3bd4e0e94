/*
 * Carries one connection's range requests through libcurl. SetUpRangeHandle comes first and sets
 * the options that stay on the handle; AskRange then clears the last request's state, sets what
 * differs by piece and adds the handle to the multi handle. While the request runs, InFlightOf
 * turns the counters in the same CRange into the figures ChooseTake weighs, and LogRangeRequest
 * reports the outcome from them.
 */
#include "net/RangeRequest.h"

#include <algorithm>
#include <climits>

#include "base/RunLog.h"
#include "net/TransferRefusal.h"
#include "net/UrlProtocols.h"

namespace {

// A range's speed counts once it ran this long and brought this much.
constexpr uint64_t kRateAfterMs = 500;
constexpr uint64_t kRateAfterBytes = 64 * 1024;
constexpr uint64_t kMsPerSecond = 1000;

}  // namespace

bool SetUpRangeHandle(CRange& r, CURLSH* pShare, curl_slist* pHeaders, const std::string& url,
                      const TransferSettings& transfer, curl_write_callback pWrite, curl_write_callback pHeader) {
    r.easy.Reset(curl_easy_init());
    if (!r.easy) return false;
    CURL* h = r.easy.Get();
    // Lets code that holds only the easy handle get back to its CRange. The raw address is stored
    // here and in the two callback data options, so r must not move while the handle can run.
    curl_easy_setopt(h, CURLOPT_PRIVATE, static_cast<void*>(&r));
    if (pShare) curl_easy_setopt(h, CURLOPT_SHARE, pShare);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, pWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(&r));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, pHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(&r));
    // The proxy's answer to CONNECT is not the server's answer to the range.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    // One range, one connection: never several ranges over one HTTP/2
    // connection, which is the one stream the ranges are there to avoid.
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // libcurl still decodes an encoding a server sends unasked; the answer is
    // then refused, its range counting other bytes than the file's.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    // libcurl keeps the pointer to this list and makes no copy, so the list must outlive the
    // handle's transfers; the URL string below is copied.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, pHeaders);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    EnableTls(h);
    ApplyTransferSettings(h, transfer);
    return true;
}

CURLcode AskRange(CRange& r, CURLM* pMulti, const std::string& url, const ByteRange& piece, uint64_t nNowMs,
                  uint64_t nDeadlineMs) {
    r.asked = piece;
    r.nBatchAt = piece.nFirst;
    r.batch.clear();
    r.answer = DownloadAnswer();
    r.contentRange.clear();
    r.verdict = Verdict::kPending;
    r.stop = RequestStop::kNone;
    r.nAskedMs = nNowMs;
    r.nFirstByteMs = 0;
    r.nLastByteMs = 0;
    r.nBytes = 0;
    CURL* h = r.easy.Get();
    // HTTP names the last byte itself, so the piece [0, 1048576) becomes "0-1048575". The piece
    // must not be empty.
    const std::string range = std::to_string(piece.nFirst) + "-" + std::to_string(piece.nEnd - 1);
    CURLcode rc = RestrictProtocols(h, ProtocolsForUrl(url));
    // The route the system's network settings give this URL (logged when refused).
    if (rc == CURLE_OK) rc = r.proxy.Apply(h, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    if (rc == CURLE_OK && nDeadlineMs != UINT64_MAX) {
        // A deadline already passed becomes 1 ms, since 0 would mean no timeout to libcurl.
        const uint64_t nLeft = nDeadlineMs > nNowMs ? nDeadlineMs - nNowMs : 1;
        rc = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::min<uint64_t>(nLeft, LONG_MAX)));
    }
    if (rc == CURLE_OK) {
        const CURLMcode mc = curl_multi_add_handle(pMulti, h);
        // The multi interface has its own error codes, so a failure is mapped to a CURLcode; only
        // running out of memory keeps its meaning.
        if (mc != CURLM_OK) rc = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    }
    // Set only once the multi handle holds the request; after a failure the state stays as it was.
    if (rc == CURLE_OK) r.state = LinkState::kBusy;
    return rc;
}

RangeInFlight InFlightOf(const CRange& r, const RangeClaim& claim, uint64_t nNowMs) {
    RangeInFlight f;
    f.piece = ByteRange{claim.nFirst, claim.nEnd};
    f.nNext = claim.nNext;
    const uint64_t nRanMs = r.nFirstByteMs ? nNowMs - r.nFirstByteMs : 0;
    // The time test also keeps the divisor above zero. 1 MiB in 2000 ms gives 524288 bytes a
    // second; until both thresholds are met the speed stays 0, and ChooseTake does not split the
    // range.
    if (nRanMs >= kRateAfterMs && r.nBytes >= kRateAfterBytes) f.nBytesPerSecond = r.nBytes * kMsPerSecond / nRanMs;
    // nLastByteMs is 0 until a byte arrives, so silence is then counted from the asking.
    f.nQuietMs = nNowMs - std::max(r.nLastByteMs, r.nAskedMs);
    return f;
}

void LogRangeRequest(CRange& r, const std::string& logUrl, const std::string& url, CURLcode rc, long nStatus,
                     uint64_t nNowMs) {
    runlog::Printf("GET %s bytes %llu-%llu: status %ld, curl %d (%s), %llu bytes, %llu ms", logUrl.c_str(),
                   static_cast<unsigned long long>(r.asked.nFirst), static_cast<unsigned long long>(r.asked.nEnd - 1),
                   nStatus, static_cast<int>(rc), curl_easy_strerror(rc), static_cast<unsigned long long>(r.nBytes),
                   static_cast<unsigned long long>(nNowMs - r.nAskedMs));
    r.proxy.LogOutcome("GET", logUrl);
    if (rc != CURLE_UNSUPPORTED_PROTOCOL) return;
    RefusalFacts facts;
    facts.refusal = TransferRefusal::kProtocol;
    const AllowedProtocols protocols = ProtocolsForUrl(url);
    facts.lpRequestProtocols = protocols.lpRequest;
    facts.lpRedirectProtocols = protocols.lpRedirect;
    const char* lpWhere = nullptr;
    curl_easy_getinfo(r.easy.Get(), CURLINFO_REDIRECT_COUNT, &facts.nRedirects);
    // The string belongs to the easy handle, so it is used here before the handle goes on to
    // another transfer.
    curl_easy_getinfo(r.easy.Get(), CURLINFO_EFFECTIVE_URL, &lpWhere);
    if (lpWhere != nullptr) facts.redirectTarget = runlog::UrlWithoutQuery(lpWhere);
    LogTransferRefusal("GET", logUrl, facts);
}
