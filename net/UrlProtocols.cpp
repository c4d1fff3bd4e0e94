#include "net/UrlProtocols.h"

namespace {

constexpr char kHttpsOnly[] = "https";
constexpr char kHttpOrHttps[] = "http,https";

// True when url begins with scheme followed by "://", the scheme's letters in any case.
bool HasScheme(const std::string& url, const char* lpScheme) {
    size_t i = 0;
    for (; lpScheme[i] != '\0'; ++i) {
        if (i >= url.size()) return false;
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lpScheme[i]) return false;
    }
    return url.compare(i, 3, "://") == 0;
}

}  // namespace

UrlScheme SchemeOfUrl(const std::string& url) {
    if (HasScheme(url, "https")) return UrlScheme::kHttps;
    if (HasScheme(url, "http")) return UrlScheme::kHttp;
    return UrlScheme::kOther;
}

AllowedProtocols ProtocolsForUrl(const std::string& url) {
    // libcurl checks a redirect's protocol against both lists, so https has to
    // be in the first one too; the URL itself is http, so nothing else changes.
    if (SchemeOfUrl(url) == UrlScheme::kHttp) return {kHttpOrHttps, kHttpOrHttps};
    return {kHttpsOnly, kHttpsOnly};
}
