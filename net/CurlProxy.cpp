#include "net/CurlProxy.h"

#include "base/RunLog.h"
#include "proxy/SystemProxy.h"
#include "net/UrlProtocols.h"

namespace {

constexpr long kProxyAuthenticationRequired = 407;
// What some proxies answer to credentials they reject (tinyproxy's BasicAuth
// does); on CONNECT it can only be the proxy's.
constexpr long kUnauthorized = 401;
// Proxy credentials: an empty user name makes libcurl's SSPI methods use the
// logged-on user's own logon, and no password is ever stored.
constexpr char kLogonUser[] = ":";

// Negotiate or NTLM through SSPI where the libcurl build has SSPI: the
// logged-on user's credentials, nothing typed. Without it only libcurl's
// "any" method with an empty user is left, which no proxy that wants a
// password accepts.
long ProxyAuthMethods() {
    static const long s_nMethods = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (info != nullptr && (info->features & CURL_VERSION_SSPI) != 0) {
            return static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
        }
        return static_cast<long>(CURLAUTH_ANY);
    }();
    return s_nMethods;
}

}  // namespace

CURLcode CCurlProxy::Apply(CURL* pCurl, const char* lpUrl) {
    m_pCurl = pCurl;
    m_nConnectCode = 0;
    m_bAuthRefused = false;
    m_bRedirectRefused = false;
    const std::string url = lpUrl ? lpUrl : "";
    try {
        m_strProxy = SystemProxyFor(url.c_str()).strProxy;
    } catch (...) {
        runlog::Printf("%s: not started, no proxy decision", runlog::UrlWithoutQuery(url).c_str());
        return CURLE_OUT_OF_MEMORY;
    }
    const bool bProxy = !m_strProxy.empty();
    const bool bTunnel = bProxy && SchemeOfUrl(url) == UrlScheme::kHttps;
    CURLcode rc = curl_easy_setopt(pCurl, CURLOPT_PROXY, m_strProxy.c_str());
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_NOPROXY, "");
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_HTTPPROXYTUNNEL, bTunnel ? 1L : 0L);
    if (rc == CURLE_OK) {
        rc =
            curl_easy_setopt(pCurl, CURLOPT_PROXYAUTH, bProxy ? ProxyAuthMethods() : static_cast<long>(CURLAUTH_BASIC));
    }
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_PROXYUSERPWD, bProxy ? kLogonUser : nullptr);
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_PREREQFUNCTION, &CCurlProxy::PrereqCallback);
    if (rc == CURLE_OK) rc = curl_easy_setopt(pCurl, CURLOPT_PREREQDATA, static_cast<void*>(this));
    if (rc != CURLE_OK) {
        runlog::Printf("%s: not started, the proxy cannot be set (curl %d)", runlog::UrlWithoutQuery(url).c_str(),
                       static_cast<int>(rc));
    }
    return rc;
}

// Runs for each request of the transfer, redirects included, once its
// connection is up and before anything is sent on it. libcurl follows a
// redirect through the first request's route; a redirect whose host the
// settings route otherwise is refused here rather than sent the wrong way.
int CCurlProxy::PrereqCallback(void* lpSelf, char*, char*, int, int) {
    CCurlProxy* self = static_cast<CCurlProxy*>(lpSelf);
    try {
        const char* lpWhere = nullptr;
        curl_easy_getinfo(self->m_pCurl, CURLINFO_EFFECTIVE_URL, &lpWhere);
        if (lpWhere == nullptr) return CURL_PREREQFUNC_OK;
        const std::string route = SystemProxyFor(lpWhere).strProxy;
        if (route == self->m_strProxy) return CURL_PREREQFUNC_OK;
        self->m_bRedirectRefused = true;
        runlog::Printf("%s: refused, the network settings route it %s, the request before it went %s",
                       runlog::UrlWithoutQuery(lpWhere).c_str(), route.empty() ? "direct" : route.c_str(),
                       self->m_strProxy.empty() ? "direct" : self->m_strProxy.c_str());
    } catch (...) {
        self->m_bRedirectRefused = true;
    }
    return CURL_PREREQFUNC_ABORT;
}

void CCurlProxy::LogOutcome(const char* lpMethod, const std::string& url) {
    if (m_strProxy.empty() || m_pCurl == nullptr) return;
    long nStatus = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_HTTP_CONNECTCODE, &m_nConnectCode);
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &nStatus);
    // Through a tunnel the proxy alone answers CONNECT; plain http asks the
    // proxy itself, where a 407 is the proxy's too (a 401 may be the server's).
    const long nCode = (m_nConnectCode == kProxyAuthenticationRequired || m_nConnectCode == kUnauthorized)
                           ? m_nConnectCode
                           : (nStatus == kProxyAuthenticationRequired ? nStatus : 0);
    m_bAuthRefused = nCode != 0;
    if (m_bAuthRefused) {
        runlog::Printf("%s %s: the proxy %s asks for credentials (%ld) that the logged-on user's did not satisfy",
                       lpMethod, url.c_str(), m_strProxy.c_str(), nCode);
    } else if (m_nConnectCode != 0 && (m_nConnectCode < 200 || m_nConnectCode > 299)) {
        runlog::Printf("%s %s: the proxy %s refused the tunnel (%ld)", lpMethod, url.c_str(), m_strProxy.c_str(),
                       m_nConnectCode);
    }
}
