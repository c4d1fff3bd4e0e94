#include "net/CurlSetup.h"

#include <openssl/ssl.h>

#include "BuildConfig.h"
#include "base/Charset.h"
#include "base/ModulePath.h"
#include "net/TrustBundle.h"

namespace {

// OpenSSL reads a TLS record in two socket calls (header, then body) unless
// read-ahead lets it take whatever the socket holds into a buffer of this
// size. Under Wine each socket call costs about a hundred microseconds, which
// made those calls most of a download's time. The libcurl build reports
// records held this way as pending (see scripts/patches), so the end of a
// body from a keep-alive server does not wait on a quiet socket.
constexpr size_t kTlsReadBufferBytes = 256 * 1024;
// Same bound as later libcurl versions apply by default; a redirect loop must end.
constexpr long kMaxRedirects = 30;

// The trust bundle beside the executable, as UTF-8: OpenSSL opens UTF-8 file
// names through the wide API on Windows, so non-ASCII folders work. Empty
// when the executable's folder is unknown.
std::string CaBundlePath() {
    const std::wstring folder = ModuleFolder();
    if (folder.empty()) return std::string();
    return WideToUtf8(folder + L"\\" + Utf8ToWide(TrustBundleName()));
}

// Called by libcurl for every new TLS context, before the handshake.
CURLcode ConfigureSslContext(CURL*, void* lpSslCtx, void*) {
    SSL_CTX* ctx = static_cast<SSL_CTX*>(lpSslCtx);
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kTlsReadBufferBytes);
    return CURLE_OK;
}

}  // namespace

void EnableTls(CURL* pCurl) {
    curl_easy_setopt(pCurl, CURLOPT_SSL_CTX_FUNCTION, &ConfigureSslContext);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(pCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (TrustBundleName()[0] == '\0') {
        curl_easy_setopt(pCurl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    } else {
        // Empty when the executable's folder is unknown: loading "" fails and
        // every peer is refused (a bare file name would be looked up in the
        // working folder).
        static const std::string s_strCaPath = CaBundlePath();
        curl_easy_setopt(pCurl, CURLOPT_CAINFO, s_strCaPath.c_str());
    }
    curl_easy_setopt(pCurl, CURLOPT_MAXREDIRS, kMaxRedirects);
}

CURLcode RestrictProtocols(CURL* pCurl, const AllowedProtocols& protocols) {
    CURLcode rc = curl_easy_setopt(pCurl, CURLOPT_PROTOCOLS_STR, protocols.lpRequest);
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_REDIR_PROTOCOLS_STR, protocols.lpRedirect);
    return rc;
}

void ApplyTransferSettings(CURL* pCurl, const TransferSettings& settings) {
    if (!settings.userAgent.empty()) curl_easy_setopt(pCurl, CURLOPT_USERAGENT, settings.userAgent.c_str());
    curl_easy_setopt(pCurl, CURLOPT_CONNECTTIMEOUT, settings.nConnectTimeoutSeconds);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_LIMIT, settings.nLowSpeedBytes);
    curl_easy_setopt(pCurl, CURLOPT_LOW_SPEED_TIME, settings.nLowSpeedSeconds);
}

bool IsDroppedCode(int nCode) {
    switch (nCode) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}
