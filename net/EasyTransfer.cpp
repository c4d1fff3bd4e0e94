#include "net/EasyTransfer.h"

#include <algorithm>
#include <limits>

#include "base/RunLog.h"
#include "net/CurlSetup.h"
#include "net/HttpStatus.h"
#include "net/RangeRules.h"
#include "net/TransferCallbacks.h"

namespace {

// libcurl calls the progress function for every chunk it receives, thousands
// of times a second on a fast line; the receiver is told at most this often
// (and always of the first call and of the last byte), which is all a window
// redrawing a few times a second can show.
constexpr ULONGLONG kProgressReportIntervalMs = 50;

}  // namespace

CEasyTransfer::CEasyTransfer(CURL* pCurl, CCurlProxy& proxy, TransferMode mode, const TransferOptions& options)
    : m_pCurl(pCurl), m_proxy(proxy), m_mode(mode), m_options(options) {
    m_sink.SetTap(options.pTap);
    m_sink.Reset();
}

CEasyTransfer::~CEasyTransfer() {
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
}

bool CEasyTransfer::Begin(const char* lpUrl) {
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &CEasyTransfer::WriteCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, static_cast<void*>(this));
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERFUNCTION, &CEasyTransfer::HeaderCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_HEADERDATA, static_cast<void*>(this));
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFOFUNCTION, &CEasyTransfer::ProgressCallback);
    curl_easy_setopt(m_pCurl, CURLOPT_XFERINFODATA, static_cast<void*>(this));
    curl_easy_setopt(m_pCurl, CURLOPT_NOPROGRESS, m_mode == TransferMode::kFile ? 0L : 1L);
    m_protocols = ProtocolsForUrl(lpUrl ? lpUrl : "");
    m_result.nCurlCode = RestrictProtocols(m_pCurl, m_protocols);
    if (m_result.nCurlCode != CURLE_OK) {
        runlog::Printf("%s: not started, the protocols cannot be restricted (curl %d)",
                       runlog::UrlWithoutQuery(lpUrl ? lpUrl : "").c_str(), m_result.nCurlCode);
        return false;
    }
    // The route the system's network settings give this URL (logged when refused).
    m_result.nCurlCode = m_proxy.Apply(m_pCurl, lpUrl);
    return m_result.nCurlCode == CURLE_OK;
}

void CEasyTransfer::Perform() {
    EnableTls(m_pCurl);
    m_result.nCurlCode = curl_easy_perform(m_pCurl);
    if (m_mode != TransferMode::kFile) return;
    // An answer without a body still decides what the file holds.
    if (m_result.nCurlCode == CURLE_OK && !m_bBodyStarted && !StartBody()) m_result.nCurlCode = CURLE_WRITE_ERROR;
    // The last batch goes to the file whatever the outcome: a failed
    // download leaves what arrived. A write that fails here fails the
    // download as one during the transfer would.
    if (!m_sink.Flush() && m_result.nCurlCode == CURLE_OK) m_result.nCurlCode = CURLE_WRITE_ERROR;
    if (m_result.nCurlCode == CURLE_OK && Succeeded()) ReportEnd();
}

// One line per transfer for the run log: never the query, the request
// body or the answer, which carry credentials and signatures.
void CEasyTransfer::Finish(const char* lpMethod, const char* lpUrl) {
    long nStatus = 0;
    curl_off_t nBytes = 0;
    curl_off_t nMicroseconds = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    curl_easy_getinfo(m_pCurl, CURLINFO_SIZE_DOWNLOAD_T, &nBytes);
    curl_easy_getinfo(m_pCurl, CURLINFO_TOTAL_TIME_T, &nMicroseconds);
    const std::string url = runlog::UrlWithoutQuery(lpUrl ? lpUrl : "");
    const int nCode = m_result.nCurlCode;
    runlog::Printf("%s %s: status %ld, curl %d (%s), %lld bytes, %lld ms", lpMethod, url.c_str(), nStatus, nCode,
                   curl_easy_strerror(static_cast<CURLcode>(nCode)), static_cast<long long>(nBytes),
                   static_cast<long long>(nMicroseconds / 1000));
    if (nCode == CURLE_UNSUPPORTED_PROTOCOL) m_result.refusal = TransferRefusal::kProtocol;
    LogRefusal(lpMethod, url);
    if (m_result.handOver == HandOver::kToRanges)
        LogHandOverToRanges(url, m_result.nAnnounced,
                            StrongValidator(m_answer.etag, m_answer.lastModified, m_answer.date));
    m_proxy.LogOutcome(lpMethod, url);
    m_result.nStatus = nStatus;
    m_result.bOk = Succeeded();
    m_result.bDropped = m_result.handOver == HandOver::kNone && m_result.refusal == TransferRefusal::kNone &&
                        IsDroppedCode(nCode);
    m_result.bNoConnection = NoConnection();
    m_result.route = {m_proxy.Proxy(), m_proxy.ConnectCode(), m_proxy.AuthenticationRefused(),
                      m_proxy.RedirectRefused()};
}

void CEasyTransfer::LogRefusal(const char* lpMethod, const std::string& url) {
    RefusalFacts facts;
    facts.refusal = m_result.refusal;
    facts.lpRequestProtocols = m_protocols.lpRequest;
    facts.lpRedirectProtocols = m_protocols.lpRedirect;
    if (m_result.refusal == TransferRefusal::kProtocol) {
        const char* lpWhere = nullptr;
        curl_easy_getinfo(m_pCurl, CURLINFO_REDIRECT_COUNT, &facts.nRedirects);
        curl_easy_getinfo(m_pCurl, CURLINFO_EFFECTIVE_URL, &lpWhere);
        if (lpWhere != nullptr) facts.redirectTarget = runlog::UrlWithoutQuery(lpWhere);
    }
    facts.bHeadersTooLarge = m_result.nHeaderBytes >= kMaxAnswerHeaderBytes;
    facts.nAnnounced = m_result.nAnnounced;
    facts.nDownloadLimit = m_options.nLimitBytes;
    facts.nStatus = m_answer.nStatus;
    facts.contentRange = m_strContentRange;
    facts.nResumeOffset = m_options.resume.nOffset;
    facts.nResumeTotal = m_options.resume.nTotal;
    LogTransferRefusal(lpMethod, url, facts);
}

bool CEasyTransfer::NoConnection() {
    switch (m_result.nCurlCode) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
        break;
    default:
        return false;
    }
    // The local port of the transfer's connection: libcurl records it as soon
    // as a TCP connection to the first hop is up (or a kept one is taken up
    // again), and it stays 0 when none was. A tunnel the proxy refused, or a
    // TLS handshake that timed out, comes after it. The connect time is no
    // such sign: libcurl sets it only once the whole chain, the tunnel and
    // TLS included, is up, and not at all for a kept connection.
    long nLocalPort = 0;
    if (curl_easy_getinfo(m_pCurl, CURLINFO_LOCAL_PORT, &nLocalPort) != CURLE_OK) return false;
    return nLocalPort == 0;
}

long CEasyTransfer::Status() {
    long nStatus = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    return nStatus;
}

// CURLE_OK and a final status of exactly 200, or of 206 for a download
// that continued its kept bytes.
bool CEasyTransfer::Succeeded() {
    if (m_result.nCurlCode != CURLE_OK) return false;
    const long nStatus = Status();
    // A continuing 206 that ended short of the whole (a server that caps
    // its ranges) is not a whole file: the next attempt continues it.
    return nStatus == kStatusOk || (nStatus == kStatusPartial && m_mode == TransferMode::kFile && m_bContinues &&
                                    m_nDownloaded == m_options.resume.nTotal);
}

// The length the server announced for a 200 answer: once it is past the
// limit the transfer stops before a byte of the body is kept. (A redirect's
// own length does not count: its body is never delivered.)
// A 206 continuing the kept bytes announces only the rest: the kept
// bytes count with it.
bool CEasyTransfer::AnnouncedTooLarge() {
    if (m_mode != TransferMode::kFile) return false;
    curl_off_t nLength = -1;
    const long nStatus = Status();
    const uint64_t nOffset = m_options.resume.nOffset;
    const bool bRest = nStatus == kStatusPartial && nOffset > 0;
    if (nStatus != kStatusOk && !bRest) return false;
    curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
    if (nLength <= 0) return false;
    const uint64_t nKept = bRest ? nOffset : 0;
    const uint64_t nRest = static_cast<uint64_t>(nLength);
    const uint64_t nMax = std::numeric_limits<uint64_t>::max();
    m_result.nAnnounced = nRest > nMax - nKept ? nMax : nKept + nRest;
    return m_result.nAnnounced > m_options.nLimitBytes;
}

// Once a fresh download's 200 has all its headers: whether its file is
// fetched otherwise. A length past the limit is refused as before.
bool CEasyTransfer::HandsOver() {
    CHandOverCallback* pHandOver = m_options.pHandOver;
    if (pHandOver == nullptr || m_options.resume.nOffset > 0 || m_answer.nStatus != kStatusOk) return false;
    if (Status() != kStatusOk || AnnouncedTooLarge()) return false;
    DownloadAnswer answer = m_answer;
    answer.nTotal = answer.bEncoded ? 0 : answer.nLength;
    m_result.nAnnounced = answer.nTotal;
    switch (pHandOver->HandOver(answer, RoundTripMs())) {
    case CHandOverCallback::HandOverChoice::kAtOnce:
        return true;
    case CHandOverCallback::HandOverChoice::kIfSlow:
        m_bMayHandOver = true;
        return false;
    case CHandOverCallback::HandOverChoice::kNo:
        break;
    }
    return false;
}

// The round trip to the server, as this transfer saw it. Direct, the TCP
// handshake's (the kernel's own, whatever the server does). Through a
// proxy that handshake is the proxy's: then the shorter of the TLS
// handshake (behind the tunnel's set-up; one round trip with TLS 1.3,
// two where the server needs them) and the request sent to its answer's
// first byte (some servers answer a round trip later). A connection kept
// from an earlier transfer made neither handshake: the request alone
// counts. After redirects libcurl adds every request's times up, which
// only makes the line look further.
uint64_t CEasyTransfer::RoundTripMs() {
    curl_off_t nLookedUpUs = 0, nConnectedUs = 0, nSecuredUs = 0, nSentUs = 0, nAnsweredUs = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_NAMELOOKUP_TIME_T, &nLookedUpUs);
    curl_easy_getinfo(m_pCurl, CURLINFO_CONNECT_TIME_T, &nConnectedUs);
    curl_easy_getinfo(m_pCurl, CURLINFO_APPCONNECT_TIME_T, &nSecuredUs);
    curl_easy_getinfo(m_pCurl, CURLINFO_PRETRANSFER_TIME_T, &nSentUs);
    curl_easy_getinfo(m_pCurl, CURLINFO_STARTTRANSFER_TIME_T, &nAnsweredUs);
    const auto Between = [](curl_off_t nFrom, curl_off_t nTo) {
        return nTo > nFrom ? static_cast<uint64_t>(nTo - nFrom) : 0;
    };
    const uint64_t nConnectUs = Between(nLookedUpUs, nConnectedUs);
    if (m_proxy.Proxy().empty() && nConnectUs > 0) return nConnectUs / 1000;
    const uint64_t nHandshakeUs = Between(nConnectedUs, nSecuredUs);
    const uint64_t nAnswerUs = Between(nSentUs, nAnsweredUs);
    return (nHandshakeUs > 0 ? std::min(nHandshakeUs, nAnswerUs) : nAnswerUs) / 1000;
}

// As the body of an answer HandOver accepted comes: whether the rest is
// fetched otherwise from here. The bytes so far stay in the file.
bool CEasyTransfer::HandsOverNow() {
    const ULONGLONG nNowMs = ::GetTickCount64();
    if (m_nFirstBodyByteMs == 0) m_nFirstBodyByteMs = nNowMs;
    const uint64_t nElapsedMs = nNowMs - m_nFirstBodyByteMs;
    return m_options.pHandOver->HandOverNow(m_nDownloaded, nElapsedMs);
}

bool CEasyTransfer::TellStart() {
    if (!m_options.pStart) return true;
    if (m_options.pStart->OnDownloadStart(m_answer)) return true;
    m_result.refusal = TransferRefusal::kReceiverFailed;
    return false;
}

// Decides, as the final answer's body starts, what it does to the file.
// False stops the transfer.
bool CEasyTransfer::StartBody() {
    m_bBodyStarted = true;
    m_answer.nStatus = Status();
    curl_off_t nLength = -1;
    curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
    const uint64_t nAnnounced = nLength > 0 && !m_answer.bEncoded ? static_cast<uint64_t>(nLength) : 0;
    switch (DecideBodyStart(m_options.resume, m_answer, m_strContentRange)) {
    case BodyStart::kFresh:
        m_answer.nTotal = nAnnounced;
        return TellStart();
    case BodyStart::kFreshOther:
        return true;
    case BodyStart::kContinue:
        m_bContinues = true;
        m_answer.bContinues = true;
        m_answer.nTotal = m_options.resume.nTotal;
        m_nDownloaded = m_options.resume.nOffset;
        return TellStart();
    case BodyStart::kFromStart:
        if (!m_sink.Restart()) {
            m_result.refusal = TransferRefusal::kReceiverFailed;
            return false;
        }
        m_nDownloaded = 0;
        m_answer.nTotal = nAnnounced;
        return TellStart();
    case BodyStart::kMismatch:
        m_result.refusal = TransferRefusal::kRangeMismatch;
        return false;
    case BodyStart::kDiscard:
        break;
    }
    m_bDiscardBody = true;
    return true;
}

size_t CEasyTransfer::WriteFileBytes(const char* pData, size_t nBytes) {
    if (!m_sink.IsOpen()) return 0;
    if (!m_bBodyStarted && !StartBody()) return 0;
    const uint64_t nLimit = m_options.nLimitBytes;
    if (AnnouncedTooLarge() || m_nDownloaded > nLimit || nBytes > nLimit - m_nDownloaded) {
        m_result.refusal = TransferRefusal::kDownloadTooLarge;
        return 0;
    }
    const uint64_t nTotal = m_options.resume.nTotal;
    if (m_bContinues && (m_nDownloaded > nTotal || nBytes > nTotal - m_nDownloaded)) {
        // More than the whole the kept bytes belong to: not this file.
        m_result.refusal = TransferRefusal::kRangeMismatch;
        return 0;
    }
    if (!m_bDiscardBody && !m_sink.Append(pData, nBytes)) return 0;
    m_nDownloaded += nBytes;
    if (m_bMayHandOver && HandsOverNow()) {
        m_result.handOver = HandOver::kToRanges;
        return 0;
    }
    return nBytes;
}

size_t CEasyTransfer::WriteAnswerBytes(const char* pData, size_t nBytes) {
    m_bBodyStarted = true;
    const size_t nBody = m_result.body.size() - m_result.nHeaderBytes;
    if (nBytes > kMaxAnswerBytes - nBody) {
        m_result.refusal = TransferRefusal::kAnswerTooLarge;
        return 0;
    }
    m_result.body.append(pData, nBytes);
    return nBytes;
}

size_t CEasyTransfer::Write(const char* pData, size_t nBytes) {
    return m_mode == TransferMode::kFile ? WriteFileBytes(pData, nBytes) : WriteAnswerBytes(pData, nBytes);
}

// The header blocks of a Post come here rather than through CURLOPT_HEADER
// into the write callback, so that they are counted apart from the body and
// each part has its own bound. They still land in front of the body, in the
// order received. Other transfers keep no headers.
size_t CEasyTransfer::Header(const char* pData, size_t nBytes) {
    if (m_mode == TransferMode::kFile) {
        // A download keeps the few headers of its final answer that say what the body is.
        if (m_bBodyStarted) return nBytes;
        KeepDownloadHeader(pData, nBytes, m_answer, m_strContentRange);
        if (IsEndOfHeaders(pData, nBytes) && HandsOver()) {
            m_result.handOver = HandOver::kToRanges;
            return 0;
        }
        return nBytes;
    }
    // After the body only a chunked answer's trailer comes, which is no part
    // of the answer text.
    if (m_mode != TransferMode::kPost || m_bBodyStarted) return nBytes;
    if (nBytes > kMaxAnswerHeaderBytes - m_result.nHeaderBytes) {
        m_result.nHeaderBytes = kMaxAnswerHeaderBytes;
        m_result.refusal = TransferRefusal::kAnswerTooLarge;
        return 0;
    }
    m_result.body.append(pData, nBytes);
    m_result.nHeaderBytes += nBytes;
    return nBytes;
}

// No exception may cross libcurl's C frames: a failure to keep the bytes
// (an allocation, say) stops the transfer like any write failure.
size_t CEasyTransfer::WriteCallback(char* pBuffer, size_t nSize, size_t nCount, void* pSelf) {
    CEasyTransfer* self = static_cast<CEasyTransfer*>(pSelf);
    try {
        return self->Write(pBuffer, nSize * nCount);
    } catch (...) {
        self->m_result.refusal = TransferRefusal::kReceiverFailed;
        return 0;
    }
}

size_t CEasyTransfer::HeaderCallback(char* pBuffer, size_t nSize, size_t nCount, void* pSelf) {
    CEasyTransfer* self = static_cast<CEasyTransfer*>(pSelf);
    try {
        return self->Header(pBuffer, nSize * nCount);
    } catch (...) {
        self->m_result.refusal = TransferRefusal::kReceiverFailed;
        return 0;
    }
}

// Besides reporting progress, this is where a length announced past the
// limit stops a download whose server then sends nothing.
int CEasyTransfer::ProgressCallback(void* pSelf, curl_off_t nDlTotal, curl_off_t nDlNow, curl_off_t, curl_off_t) {
    CEasyTransfer* self = static_cast<CEasyTransfer*>(pSelf);
    if (self->AnnouncedTooLarge()) {
        self->m_result.refusal = TransferRefusal::kDownloadTooLarge;
        return 1;
    }
    if (!self->m_options.pProgress) return 0;
    // Throttled here, at the source: the first report with a known total
    // (0 %) and the one of the last byte (100 %) always go out, others at
    // most every interval.
    const ULONGLONG nNowMs = GetTickCount64();
    const bool bFirst = nDlTotal > 0 && !self->m_bReported;
    const bool bDone = nDlTotal > 0 && nDlNow >= nDlTotal;
    if (!bFirst && !bDone && nNowMs - self->m_nLastReportMs < kProgressReportIntervalMs) return 0;
    return self->Report(nDlTotal, nDlNow) ? 0 : 1;
}

// One progress report; false when the receiver threw. A 206 continuing
// the kept bytes counts only the rest: the kept bytes are added.
bool CEasyTransfer::Report(curl_off_t nDlTotal, curl_off_t nDlNow) {
    if (nDlTotal > 0) m_bReported = true;
    m_nLastReportMs = GetTickCount64();
    m_nLastReportedNow = nDlNow;
    double dBase = 0.0;
    const uint64_t nOffset = m_options.resume.nOffset;
    if (nOffset > 0 && (m_bContinues || (!m_bBodyStarted && Status() == kStatusPartial)))
        dBase = static_cast<double>(nOffset);
    try {
        m_options.pProgress->OnProgress(nullptr,
                                        nDlTotal > 0 ? dBase + static_cast<double>(nDlTotal) : 0.0,
                                        dBase + static_cast<double>(nDlNow));
    } catch (...) {
        m_result.refusal = TransferRefusal::kReceiverFailed;
        return false;
    }
    return true;
}

// The report of the last byte of a finished download, when the throttle
// held it back (a body without a length has no last byte to recognise).
void CEasyTransfer::ReportEnd() {
    if (!m_options.pProgress) return;
    curl_off_t nNow = 0;
    curl_off_t nTotal = -1;
    curl_easy_getinfo(m_pCurl, CURLINFO_SIZE_DOWNLOAD_T, &nNow);
    curl_easy_getinfo(m_pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nTotal);
    if (nNow == m_nLastReportedNow) return;
    if (!Report(nTotal > 0 ? nTotal : 0, nNow)) m_result.nCurlCode = CURLE_ABORTED_BY_CALLBACK;
}

void ReportTransferFailure(CHttpClientCallback* pProgress, const char* lpUrl) {
    if (!pProgress) return;
    try {
        pProgress->OnProgress(lpUrl, -1.0, -1.0);
    } catch (...) {
        runlog::Write("the failure report of a download could not be delivered");
    }
}
