// One libcurl easy handle: form POST, GET, and downloads streamed to a file.
#include "net/HttpClient.h"

#include <assert.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/RunLog.h"
#include "net/CurlHandles.h"
#include "net/CurlProxy.h"
#include "net/CurlSetup.h"
#include "net/DownloadSink.h"
#include "net/RangeRules.h"
#include "net/UrlProtocols.h"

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

// libcurl calls the progress function for every chunk it receives, thousands
// of times a second on a fast line; the receiver is told at most this often
// (and always of the first call and of the last byte), which is all a window
// redrawing a few times a second can show.
constexpr ULONGLONG kProgressReportIntervalMs = 50;
constexpr long kStatusOk = 200;
constexpr long kStatusPartial = 206;

}  // namespace

// What the write callback does with received bytes.
enum TransferMode : int { kModeNone = 0, kModeFile = 1, kModePost = 2, kModeGet = 3 };

struct HttpClient::Impl {
    // Connections, TLS sessions and names, shared with the handles of a
    // download over ranges; declared first, so that it outlives them.
    UniqueCurlShare m_share;
    UniqueCurl m_pCurl;
    TransferSettings m_settings;
    long m_nTimeoutMs = 0;
    // The last transfer was over ranges: its status is this, not the handle's.
    bool m_bRangedLast = false;
    long m_nRangedStatus = 0;
    CDownloadSink m_sink;
    CDownloadTap* m_pTap = nullptr;
    int m_nLastCode = 0;
    // Post: every header block received, then the body; Get: the body.
    std::string m_strResponse;
    size_t m_nHeaderBytes = 0;
    bool m_bBodyStarted = false;
    int m_nMode = kModeNone;
    UniqueCurlSlist m_pHeaders;
    const char* m_lpProgressUrl = nullptr;
    CHttpClientCallback* m_pCallback = nullptr;
    std::string m_strDownloadMd5;
    uint64_t m_nDownloadLimit = std::numeric_limits<uint64_t>::max();
    uint64_t m_nDownloaded = 0;
    uint64_t m_nAnnounced = 0;
    TransferRefusal m_refusal = TransferRefusal::kNone;
    AllowedProtocols m_protocols = {nullptr, nullptr};
    CCurlProxy m_proxy;
    // Downloads: where the file continues, what the final answer said, and
    // what its body does to the file.
    DownloadResume m_resume;
    CDownloadStartCallback* m_pStartCallback = nullptr;
    DownloadAnswer m_answer;
    std::string m_strContentRange;
    bool m_bContinues = false;    // the body follows the kept bytes
    bool m_bDiscardBody = false;  // an answer whose body must not touch the kept bytes
    bool m_bMayHandOver = false;  // HandOver chose kIfSlow: HandOverNow is asked as the body comes
    ULONGLONG m_nFirstBodyByteMs = 0;
    bool m_bReported = false;     // a progress report with a known total went out in this transfer
    ULONGLONG m_nLastReportMs = 0;
    curl_off_t m_nLastReportedNow = -1;

    template <typename T>
    CURLcode SetOption(CURLoption option, T value) {
        return curl_easy_setopt(m_pCurl.Get(), option, value);
    }

    // Per transfer: the state of the last one is dropped, and the protocols
    // follow this URL's scheme. False when libcurl refused the restriction:
    // the transfer must then not start at all.
    bool BeginTransfer(const char* lpUrl, int nMode) {
        m_nMode = nMode;
        m_strResponse.clear();
        m_nHeaderBytes = 0;
        m_bBodyStarted = false;
        m_nDownloaded = 0;
        m_nAnnounced = 0;
        m_refusal = TransferRefusal::kNone;
        m_answer = DownloadAnswer();
        m_strContentRange.clear();
        m_bContinues = false;
        m_bDiscardBody = false;
        m_bMayHandOver = false;
        m_nFirstBodyByteMs = 0;
        m_bReported = false;
        m_nLastReportedNow = -1;
        m_bRangedLast = false;
        m_protocols = ProtocolsForUrl(lpUrl ? lpUrl : "");
        m_nLastCode = RestrictProtocols(m_pCurl.Get(), m_protocols);
        if (m_nLastCode != CURLE_OK) {
            runlog::Printf("%s: not started, the protocols cannot be restricted (curl %d)",
                           runlog::UrlWithoutQuery(lpUrl ? lpUrl : "").c_str(), m_nLastCode);
            return false;
        }
        // The route the system's network settings give this URL (logged when refused).
        m_nLastCode = m_proxy.Apply(m_pCurl.Get(), lpUrl);
        return m_nLastCode == CURLE_OK;
    }

    void EnableTls() { ::EnableTls(m_pCurl.Get()); }

    // One line per transfer for the run log: never the query, the request
    // body or the answer, which carry credentials and signatures.
    void LogTransfer(const char* lpMethod, const char* lpUrl) {
        long nStatus = 0;
        curl_off_t nBytes = 0;
        curl_off_t nMicroseconds = 0;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_RESPONSE_CODE, &nStatus);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_SIZE_DOWNLOAD_T, &nBytes);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_TOTAL_TIME_T, &nMicroseconds);
        const std::string url = runlog::UrlWithoutQuery(lpUrl ? lpUrl : "");
        runlog::Printf("%s %s: status %ld, curl %d (%s), %lld bytes, %lld ms", lpMethod, url.c_str(), nStatus,
                       m_nLastCode, curl_easy_strerror(static_cast<CURLcode>(m_nLastCode)),
                       static_cast<long long>(nBytes), static_cast<long long>(nMicroseconds / 1000));
        if (m_nLastCode == CURLE_UNSUPPORTED_PROTOCOL) m_refusal = TransferRefusal::kProtocol;
        LogRefusal(lpMethod, url);
        m_proxy.LogOutcome(lpMethod, url);
    }

    void LogRefusal(const char* lpMethod, const std::string& url) {
        RefusalFacts facts;
        facts.refusal = m_refusal;
        facts.lpRequestProtocols = m_protocols.lpRequest;
        facts.lpRedirectProtocols = m_protocols.lpRedirect;
        if (m_refusal == TransferRefusal::kProtocol) {
            const char* lpWhere = nullptr;
            curl_easy_getinfo(m_pCurl.Get(), CURLINFO_REDIRECT_COUNT, &facts.nRedirects);
            curl_easy_getinfo(m_pCurl.Get(), CURLINFO_EFFECTIVE_URL, &lpWhere);
            if (lpWhere != nullptr) facts.redirectTarget = runlog::UrlWithoutQuery(lpWhere);
        }
        facts.bHeadersTooLarge = m_nHeaderBytes >= kMaxAnswerHeaderBytes;
        facts.nAnnounced = m_nAnnounced;
        facts.nDownloadLimit = m_nDownloadLimit;
        facts.nStatus = m_answer.nStatus;
        facts.contentRange = m_strContentRange;
        facts.nResumeOffset = m_resume.nOffset;
        facts.nResumeTotal = m_resume.nTotal;
        if (m_refusal == TransferRefusal::kHandedOver)
            facts.validator = StrongValidator(m_answer.etag, m_answer.lastModified, m_answer.date);
        LogTransferRefusal(lpMethod, url, facts);
    }

    long Status() {
        long nStatus = 0;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_RESPONSE_CODE, &nStatus);
        return nStatus;
    }

    // CURLE_OK and a final status of exactly 200, or of 206 for a download
    // that continued its kept bytes.
    bool Succeeded() {
        if (m_nLastCode != CURLE_OK) return false;
        const long nStatus = Status();
        // A continuing 206 that ended short of the whole (a server that caps
        // its ranges) is not a whole file: the next attempt continues it.
        return nStatus == kStatusOk || (nStatus == kStatusPartial && m_nMode == kModeFile && m_bContinues &&
                                        m_nDownloaded == m_resume.nTotal);
    }

    // The length the server announced for a 200 answer: once it is past the
    // limit the transfer stops before a byte of the body is kept. (A redirect's
    // own length does not count: its body is never delivered.)
    // A 206 continuing the kept bytes announces only the rest: the kept
    // bytes count with it.
    bool AnnouncedTooLarge() {
        if (m_nMode != kModeFile) return false;
        curl_off_t nLength = -1;
        const long nStatus = Status();
        const bool bRest = nStatus == kStatusPartial && m_resume.nOffset > 0;
        if (nStatus != kStatusOk && !bRest) return false;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
        if (nLength <= 0) return false;
        const uint64_t nKept = bRest ? m_resume.nOffset : 0;
        const uint64_t nRest = static_cast<uint64_t>(nLength);
        m_nAnnounced =
            nRest > std::numeric_limits<uint64_t>::max() - nKept ? std::numeric_limits<uint64_t>::max() : nKept + nRest;
        return m_nAnnounced > m_nDownloadLimit;
    }

    // Once a fresh download's 200 has all its headers: whether its file is
    // fetched otherwise. A length past the limit is refused as before.
    bool HandsOver() {
        if (m_pStartCallback == nullptr || m_resume.nOffset > 0 || m_answer.nStatus != kStatusOk) return false;
        if (Status() != kStatusOk || AnnouncedTooLarge()) return false;
        DownloadAnswer answer = m_answer;
        answer.nTotal = answer.bEncoded ? 0 : answer.nLength;
        m_nAnnounced = answer.nTotal;
        switch (m_pStartCallback->HandOver(answer, RoundTripMs())) {
        case CDownloadStartCallback::HandOverChoice::kAtOnce:
            return true;
        case CDownloadStartCallback::HandOverChoice::kIfSlow:
            m_bMayHandOver = true;
            return false;
        case CDownloadStartCallback::HandOverChoice::kNo:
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
    uint64_t RoundTripMs() {
        curl_off_t nLookedUpUs = 0, nConnectedUs = 0, nSecuredUs = 0, nSentUs = 0, nAnsweredUs = 0;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_NAMELOOKUP_TIME_T, &nLookedUpUs);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_CONNECT_TIME_T, &nConnectedUs);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_APPCONNECT_TIME_T, &nSecuredUs);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_PRETRANSFER_TIME_T, &nSentUs);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_STARTTRANSFER_TIME_T, &nAnsweredUs);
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
    bool HandsOverNow() {
        const ULONGLONG nNowMs = ::GetTickCount64();
        if (m_nFirstBodyByteMs == 0) m_nFirstBodyByteMs = nNowMs;
        const uint64_t nElapsedMs = nNowMs - m_nFirstBodyByteMs;
        return m_pStartCallback->HandOverNow(m_nDownloaded, nElapsedMs);
    }

    bool TellStart() {
        if (!m_pStartCallback) return true;
        if (m_pStartCallback->OnDownloadStart(m_answer)) return true;
        m_refusal = TransferRefusal::kReceiverFailed;
        return false;
    }

    // Decides, as the final answer's body starts, what it does to the file.
    // False stops the transfer.
    bool StartBody() {
        m_bBodyStarted = true;
        m_answer.nStatus = Status();
        curl_off_t nLength = -1;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nLength);
        const uint64_t nAnnounced = nLength > 0 && !m_answer.bEncoded ? static_cast<uint64_t>(nLength) : 0;
        switch (DecideBodyStart(m_resume, m_answer, m_strContentRange)) {
        case BodyStart::kFresh:
            m_answer.nTotal = nAnnounced;
            return TellStart();
        case BodyStart::kFreshOther:
            return true;
        case BodyStart::kContinue:
            m_bContinues = true;
            m_answer.bContinues = true;
            m_answer.nTotal = m_resume.nTotal;
            m_nDownloaded = m_resume.nOffset;
            return TellStart();
        case BodyStart::kFromStart:
            if (!m_sink.Restart()) {
                m_refusal = TransferRefusal::kReceiverFailed;
                return false;
            }
            m_nDownloaded = 0;
            m_answer.nTotal = nAnnounced;
            return TellStart();
        case BodyStart::kMismatch:
            m_refusal = TransferRefusal::kRangeMismatch;
            return false;
        case BodyStart::kDiscard:
            break;
        }
        m_bDiscardBody = true;
        return true;
    }

    size_t WriteFileBytes(const char* pData, size_t nBytes) {
        if (!m_sink.IsOpen()) return 0;
        if (!m_bBodyStarted && !StartBody()) return 0;
        if (AnnouncedTooLarge() || m_nDownloaded > m_nDownloadLimit || nBytes > m_nDownloadLimit - m_nDownloaded) {
            m_refusal = TransferRefusal::kDownloadTooLarge;
            return 0;
        }
        if (m_bContinues && (m_nDownloaded > m_resume.nTotal || nBytes > m_resume.nTotal - m_nDownloaded)) {
            // More than the whole the kept bytes belong to: not this file.
            m_refusal = TransferRefusal::kRangeMismatch;
            return 0;
        }
        if (!m_bDiscardBody && !m_sink.Append(pData, nBytes)) return 0;
        m_nDownloaded += nBytes;
        if (m_bMayHandOver && HandsOverNow()) {
            m_refusal = TransferRefusal::kHandedOver;
            return 0;
        }
        return nBytes;
    }

    size_t WriteAnswerBytes(const char* pData, size_t nBytes) {
        m_bBodyStarted = true;
        const size_t nBody = m_strResponse.size() - m_nHeaderBytes;
        if (nBytes > kMaxAnswerBytes - nBody) {
            m_refusal = TransferRefusal::kAnswerTooLarge;
            return 0;
        }
        m_strResponse.append(pData, nBytes);
        return nBytes;
    }

    size_t Write(const char* pData, size_t nBytes) {
        switch (m_nMode) {
        case kModeFile:
            return WriteFileBytes(pData, nBytes);
        case kModePost:
        case kModeGet:
            return WriteAnswerBytes(pData, nBytes);
        default:
            return 0;
        }
    }

    // The header blocks of a Post come here rather than through CURLOPT_HEADER
    // into the write callback, so that they are counted apart from the body and
    // each part has its own bound. They still land in front of the body, in the
    // order received. Other transfers keep no headers.
    size_t Header(const char* pData, size_t nBytes) {
        if (m_nMode == kModeFile) {
            // A download keeps the few headers of its final answer that say what the body is.
            if (m_bBodyStarted) return nBytes;
            KeepDownloadHeader(pData, nBytes, m_answer, m_strContentRange);
            if (IsEndOfHeaders(pData, nBytes) && HandsOver()) {
                m_refusal = TransferRefusal::kHandedOver;
                return 0;
            }
            return nBytes;
        }
        // After the body only a chunked answer's trailer comes, which is no part
        // of the answer text.
        if (m_nMode != kModePost || m_bBodyStarted) return nBytes;
        if (nBytes > kMaxAnswerHeaderBytes - m_nHeaderBytes) {
            m_nHeaderBytes = kMaxAnswerHeaderBytes;
            m_refusal = TransferRefusal::kAnswerTooLarge;
            return 0;
        }
        m_strResponse.append(pData, nBytes);
        m_nHeaderBytes += nBytes;
        return nBytes;
    }

    // No exception may cross libcurl's C frames: a failure to keep the bytes
    // (an allocation, say) stops the transfer like any write failure.
    static size_t WriteCallback(char* pBuffer, size_t nSize, size_t nCount, void* pClient) {
        Impl* self = static_cast<Impl*>(pClient);
        try {
            return self->Write(pBuffer, nSize * nCount);
        } catch (...) {
            self->m_refusal = TransferRefusal::kReceiverFailed;
            return 0;
        }
    }

    static size_t HeaderCallback(char* pBuffer, size_t nSize, size_t nCount, void* pClient) {
        Impl* self = static_cast<Impl*>(pClient);
        try {
            return self->Header(pBuffer, nSize * nCount);
        } catch (...) {
            self->m_refusal = TransferRefusal::kReceiverFailed;
            return 0;
        }
    }

    // Besides reporting progress, this is where a length announced past the
    // limit stops a download whose server then sends nothing.
    static int ProgressCallback(void* pClient, curl_off_t nDlTotal, curl_off_t nDlNow, curl_off_t, curl_off_t) {
        Impl* self = static_cast<Impl*>(pClient);
        if (self->AnnouncedTooLarge()) {
            self->m_refusal = TransferRefusal::kDownloadTooLarge;
            return 1;
        }
        if (!self->m_pCallback) return 0;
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
    bool Report(curl_off_t nDlTotal, curl_off_t nDlNow) {
        if (nDlTotal > 0) m_bReported = true;
        m_nLastReportMs = GetTickCount64();
        m_nLastReportedNow = nDlNow;
        double dBase = 0.0;
        if (m_resume.nOffset > 0 && (m_bContinues || (!m_bBodyStarted && Status() == kStatusPartial)))
            dBase = static_cast<double>(m_resume.nOffset);
        try {
            m_pCallback->OnProgress(m_lpProgressUrl, nDlTotal > 0 ? dBase + static_cast<double>(nDlTotal) : 0.0,
                                    dBase + static_cast<double>(nDlNow));
        } catch (...) {
            m_refusal = TransferRefusal::kReceiverFailed;
            return false;
        }
        return true;
    }

    // The report of the last byte of a finished download, when the throttle
    // held it back (a body without a length has no last byte to recognise).
    void ReportEnd() {
        if (!m_pCallback) return;
        curl_off_t nNow = 0;
        curl_off_t nTotal = -1;
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_SIZE_DOWNLOAD_T, &nNow);
        curl_easy_getinfo(m_pCurl.Get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &nTotal);
        if (nNow == m_nLastReportedNow) return;
        if (!Report(nTotal > 0 ? nTotal : 0, nNow)) m_nLastCode = CURLE_ABORTED_BY_CALLBACK;
    }

    // The failure report of a download; the receiver's exception stays here too.
    void ReportFailure(const char* lpUrl) {
        if (!m_pCallback) return;
        try {
            m_pCallback->OnProgress(lpUrl, -1.0, -1.0);
        } catch (...) {
            runlog::Write("the failure report of a download could not be delivered");
        }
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
    d.SetOption(CURLOPT_WRITEFUNCTION, &Impl::WriteCallback);
    d.SetOption(CURLOPT_WRITEDATA, static_cast<void*>(&d));
    d.SetOption(CURLOPT_HEADERFUNCTION, &Impl::HeaderCallback);
    d.SetOption(CURLOPT_HEADERDATA, static_cast<void*>(&d));
}

HttpClient::~HttpClient() = default;

bool HttpClient::SetFormHeader() {
    Impl& d = *m_impl;
    const std::string strHeader = std::string(kFormHeaderName) + ": " + kFormHeaderValue;
    curl_slist* pList = curl_slist_append(d.m_pHeaders.Get(), strHeader.c_str());
    if (!pList) {
        d.m_nLastCode = CURLE_OUT_OF_MEMORY;
        return false;
    }
    // Appending to a non-empty list returns its existing head.
    if (pList != d.m_pHeaders.Get()) {
        d.m_pHeaders.Release();
        d.m_pHeaders.Reset(pList);
    }
    d.m_nLastCode = d.SetOption(CURLOPT_HTTPHEADER, d.m_pHeaders.Get());
    return d.m_nLastCode == CURLE_OK;
}

void HttpClient::SetUserAgent(const char* lpUserAgent) {
    if (!lpUserAgent || !*lpUserAgent) return;
    m_impl->m_nLastCode = m_impl->SetOption(CURLOPT_USERAGENT, lpUserAgent);
    m_impl->m_settings.userAgent = lpUserAgent;
}

void HttpClient::SetTimeout(long nSeconds) {
    m_impl->m_nLastCode = m_impl->SetOption(CURLOPT_TIMEOUT, nSeconds);
}

void HttpClient::SetConnectTimeout(long nSeconds) {
    m_impl->m_nLastCode = m_impl->SetOption(CURLOPT_CONNECTTIMEOUT, nSeconds);
    m_impl->m_settings.nConnectTimeoutSeconds = nSeconds;
}

void HttpClient::SetConnectTimeoutMs(long nMilliseconds) {
    const long nBound = std::max(nMilliseconds, 1L);
    m_impl->m_nLastCode = m_impl->SetOption(CURLOPT_CONNECTTIMEOUT_MS, nBound);
    m_impl->m_settings.nConnectTimeoutSeconds = (nBound + 999) / 1000;
}

void HttpClient::SetLowSpeedLimit(long nBytesPerSecond, long nSeconds) {
    Impl& d = *m_impl;
    d.m_nLastCode = d.SetOption(CURLOPT_LOW_SPEED_LIMIT, nBytesPerSecond);
    if (d.m_nLastCode == CURLE_OK) d.m_nLastCode = d.SetOption(CURLOPT_LOW_SPEED_TIME, nSeconds);
    d.m_settings.nLowSpeedBytes = nBytesPerSecond;
    d.m_settings.nLowSpeedSeconds = nSeconds;
}

void HttpClient::SetCallback(CHttpClientCallback* pCallback) { m_impl->m_pCallback = pCallback; }

void HttpClient::SetProgressUrl(const char* lpUrl) { m_impl->m_lpProgressUrl = lpUrl; }

void HttpClient::SetDownloadLimit(uint64_t nMaxBytes) { m_impl->m_nDownloadLimit = nMaxBytes; }

void HttpClient::SetTimeoutMs(long nMilliseconds) {
    m_impl->m_nLastCode = m_impl->SetOption(CURLOPT_TIMEOUT_MS, nMilliseconds);
    m_impl->m_nTimeoutMs = nMilliseconds;
}

void HttpClient::SetDownloadStartCallback(CDownloadStartCallback* pCallback) { m_impl->m_pStartCallback = pCallback; }

void HttpClient::SetDownloadTap(CDownloadTap* pTap) {
    // The sink hears of it at once: it must never keep a tap its owner
    // has taken back.
    m_impl->m_pTap = pTap;
    m_impl->m_sink.SetTap(pTap);
}

bool HttpClient::DownloadFile(const char* lpUrl, const wchar_t* lpFilePath, const DownloadResume* pResume) {
    Impl& d = *m_impl;
    d.SetOption(CURLOPT_URL, lpUrl);
    d.m_sink.Reset();
    d.m_strDownloadMd5.clear();
    d.m_resume = pResume != nullptr && pResume->nOffset > 0 ? *pResume : DownloadResume();
    const bool bContinuing = d.m_resume.nOffset > 0;
    // Delete first so that a failed download never leaves the previous file
    // behind; a continued one keeps its first bytes.
    if (!bContinuing) DeleteFileW(lpFilePath);
    bool bOk = false;
    if (d.BeginTransfer(lpUrl, kModeFile)) {
        if (bContinuing)
            d.m_sink.Continue(lpFilePath, d.m_resume.nOffset);
        else
            d.m_sink.Create(lpFilePath);
    }
    // The request's own headers: no content coding offered, and the range.
    UniqueCurlSlist headers(curl_slist_append(nullptr, kNoAcceptEncodingHeader));
    const std::string range = std::to_string(d.m_resume.nOffset) + "-";
    if (bContinuing && headers) {
        curl_slist* pList = curl_slist_append(headers.Get(), (kIfRangeHeader + d.m_resume.ifRange).c_str());
        if (!pList) headers.Reset();
    }
    if (d.m_nLastCode != CURLE_OK) {
        // The protocols could not be restricted; already logged.
    } else if (!d.m_sink.IsOpen()) {
        d.m_refusal = TransferRefusal::kTargetFile;
        runlog::Printf("GET %s: not started, the target file cannot be %s (error %lu)",
                       runlog::UrlWithoutQuery(lpUrl ? lpUrl : "").c_str(), bContinuing ? "continued" : "created",
                       GetLastError());
    } else if (!headers) {
        d.m_nLastCode = CURLE_OUT_OF_MEMORY;
        runlog::Printf("GET %s: not started, out of memory", runlog::UrlWithoutQuery(lpUrl ? lpUrl : "").c_str());
    } else {
        d.SetOption(CURLOPT_FOLLOWLOCATION, 1L);
        d.SetOption(CURLOPT_NOPROGRESS, 0L);
        d.SetOption(CURLOPT_XFERINFOFUNCTION, &Impl::ProgressCallback);
        d.SetOption(CURLOPT_XFERINFODATA, static_cast<void*>(&d));
        d.SetOption(CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
        d.SetOption(CURLOPT_HTTPHEADER, headers.Get());
        d.SetOption(CURLOPT_RANGE, bContinuing ? range.c_str() : nullptr);
        // A proxy's answer to CONNECT must not pass for the server's headers.
        d.SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        d.EnableTls();
        d.m_nLastCode = curl_easy_perform(d.m_pCurl.Get());
        // An answer without a body still decides what the file holds.
        if (d.m_nLastCode == CURLE_OK && !d.m_bBodyStarted && !d.StartBody()) d.m_nLastCode = CURLE_WRITE_ERROR;
        // The last batch goes to the file whatever the outcome: a failed
        // download leaves what arrived. A write that fails here fails the
        // download as one during the transfer would.
        if (!d.m_sink.Flush() && d.m_nLastCode == CURLE_OK) d.m_nLastCode = CURLE_WRITE_ERROR;
        if (d.m_nLastCode == CURLE_OK && d.Succeeded()) d.ReportEnd();
        // The handle serves Post and Get too: their headers and no range.
        d.SetOption(CURLOPT_HTTPHEADER, d.m_pHeaders.Get());
        d.SetOption(CURLOPT_RANGE, static_cast<const char*>(nullptr));
        d.SetOption(CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
        d.LogTransfer("GET", lpUrl);
        bOk = d.Succeeded();
    }
    d.m_strDownloadMd5 = d.m_sink.FinalMd5Hex();
    // A transfer handed over is no failure: the file is fetched otherwise.
    if (!bOk && d.m_refusal != TransferRefusal::kHandedOver) d.ReportFailure(lpUrl);
    return bOk;
}

bool HttpClient::DownloadRanges(const char* lpUrl, const wchar_t* lpFilePath, const RangeJob& job,
                                CRangeRecordCallback* pRecord) {
    Impl& d = *m_impl;
    d.m_sink.Reset();
    d.m_strDownloadMd5.clear();
    d.m_refusal = TransferRefusal::kNone;
    d.m_nAnnounced = job.nTotal;
    RangeJob bounded = job;
    bounded.pTap = d.m_pTap;
    bounded.nLimitBytes = std::min<uint64_t>(job.nLimitBytes, d.m_nDownloadLimit);
    if (d.m_nTimeoutMs > 0) bounded.nTimeoutMs = static_cast<uint64_t>(d.m_nTimeoutMs);
    const RangeResult result =
        ::DownloadRanges(d.m_share.Get(), d.m_settings, lpUrl, lpFilePath, bounded, d.m_pCallback,
                         d.m_lpProgressUrl, pRecord);
    d.m_bRangedLast = true;
    d.m_nRangedStatus = result.nStatus;
    d.m_nLastCode = result.nCurlCode;
    d.m_strDownloadMd5 = result.md5;
    RefusalFacts facts;
    d.m_refusal = RefusalOfRanges(result, bounded, facts);
    if (result.outcome == RangeOutcome::kComplete) return true;
    LogTransferRefusal("GET", runlog::UrlWithoutQuery(lpUrl ? lpUrl : ""), facts);
    // One stream takes over from here: that is no failure of the download.
    if (d.m_refusal != TransferRefusal::kOneStream) d.ReportFailure(lpUrl);
    return false;
}

bool HttpClient::Post(const char* lpUrl, const char* lpData, long* pnHeaderSize) {
    HTTPCLIENT_ASSERT(lpData != NULL);
    Impl& d = *m_impl;
    if (!d.BeginTransfer(lpUrl, kModePost)) return false;
    d.SetOption(CURLOPT_POST, 1L);
    d.SetOption(CURLOPT_POSTFIELDS, lpData);
    d.SetOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(lpData)));
    d.SetOption(CURLOPT_URL, lpUrl);
    d.SetOption(CURLOPT_FOLLOWLOCATION, 1L);
    d.EnableTls();
    d.m_nLastCode = curl_easy_perform(d.m_pCurl.Get());
    d.LogTransfer("POST", lpUrl);
    // The header blocks kept in front of the body: the same count as
    // CURLINFO_HEADER_SIZE, but always the one that splits the response text.
    if (pnHeaderSize) *pnHeaderSize = static_cast<long>(d.m_nHeaderBytes);
    return d.Succeeded();
}

bool HttpClient::Get(const char* lpUrl) {
    HTTPCLIENT_ASSERT(lpUrl != NULL);
    Impl& d = *m_impl;
    if (!d.BeginTransfer(lpUrl, kModeGet)) return false;
    d.SetOption(CURLOPT_HTTPGET, 1L);
    d.SetOption(CURLOPT_URL, lpUrl);
    d.SetOption(CURLOPT_FOLLOWLOCATION, 1L);
    d.EnableTls();
    d.m_nLastCode = curl_easy_perform(d.m_pCurl.Get());
    d.LogTransfer("GET", lpUrl);
    return d.Succeeded();
}

std::string HttpClient::GetResponse() const { return m_impl->m_strResponse; }

void HttpClient::CloseFile() { m_impl->m_sink.Close(); }

int HttpClient::GetLastCode() const { return m_impl->m_nLastCode; }

std::string HttpClient::GetDownloadMd5() const { return m_impl->m_strDownloadMd5; }

TransferRefusal HttpClient::GetRefusal() const { return m_impl->m_refusal; }

uint64_t HttpClient::GetAnnouncedBytes() const { return m_impl->m_nAnnounced; }

ProxyRoute HttpClient::GetProxyRoute() const {
    const CCurlProxy& proxy = m_impl->m_proxy;
    return {proxy.Proxy(), proxy.ConnectCode(), proxy.AuthenticationRefused(), proxy.RedirectRefused()};
}

bool HttpClient::WasDropped() const {
    // A target file held by another program (a scanner, an indexer) for a
    // moment passes like a dropped line; what was kept stays.
    if (m_impl->m_refusal == TransferRefusal::kTargetFile) return true;
    return m_impl->m_refusal == TransferRefusal::kNone && IsDroppedCode(m_impl->m_nLastCode);
}

bool HttpClient::CouldNotConnect() const {
    if (m_impl->m_bRangedLast) return false;
    switch (m_impl->m_nLastCode) {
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
    if (curl_easy_getinfo(m_impl->m_pCurl.Get(), CURLINFO_LOCAL_PORT, &nLocalPort) != CURLE_OK) return false;
    return nLocalPort == 0;
}

long HttpClient::GetLastStatus() const {
    return m_impl->m_bRangedLast ? m_impl->m_nRangedStatus : m_impl->Status();
}
