// The proxy rules over arbitrary settings and URLs. Input: the proxy list on
// the first line, the bypass list on the second, then URLs, one a line; an
// automatic configuration's answer is the proxy list again. Whatever the
// text, a proxy handed to libcurl is "http://" host ":" port and nothing
// else, a URL's host is never empty, "*" bypasses everything, and the run's
// decisions ask each automatic source at most once per host.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "proxy/ProxyDecision.h"
#include "proxy/ProxyRules.h"

namespace {

[[noreturn]] void Fail(const char* lpWhat, const std::string& text) {
    std::fprintf(stderr, "proxy rule broken: %s: \"%s\"\n", lpWhat, text.c_str());
    std::abort();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "http://" host ":" port: a name of [a-z0-9._-] or a bracketed IPv6 literal,
// a port of 1..65535.
void CheckProxy(const std::string& proxy, const std::string& from) {
    if (proxy.empty()) return;
    const std::string prefix = "http://";
    if (proxy.compare(0, prefix.size(), prefix) != 0) Fail("proxy without http://", from);
    const size_t colon = proxy.rfind(':');
    if (colon == std::string::npos || colon <= prefix.size()) Fail("proxy without a port", from);
    const std::string host = proxy.substr(prefix.size(), colon - prefix.size());
    const std::string port = proxy.substr(colon + 1);
    if (port.empty() || port.size() > 5) Fail("proxy port", from);
    for (char c : port) {
        if (!IsDigit(c)) Fail("proxy port", from);
    }
    const long nPort = std::strtol(port.c_str(), nullptr, 10);
    if (nPort < 1 || nPort > 65535) Fail("proxy port range", from);
    if (host[0] == '[') {
        if (host.back() != ']') Fail("proxy IPv6 literal", from);
        for (size_t i = 1; i + 1 < host.size(); ++i) {
            const char c = host[i];
            if (!(IsDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.')) Fail("proxy IPv6 literal", from);
        }
        return;
    }
    for (char c : host) {
        if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' || c == '_')) Fail("proxy host", from);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> lines = Lines(std::string(reinterpret_cast<const char*>(data), size));
    ProxySettings settings;
    settings.strProxy = lines[0];
    settings.strBypass = lines.size() > 1 ? lines[1] : std::string();
    settings.bAutoDetect = size % 2 == 1;
    settings.strAutoConfigUrl = size % 3 == 0 ? "http://wpad/proxy.pac" : "";
    for (const char* scheme : {"http", "https"}) {
        CheckProxy(ProxyForScheme(settings.strProxy, scheme), settings.strProxy);
        CheckProxy(ProxyFromAutoAnswer(settings.strProxy, scheme), settings.strProxy);
    }

    std::set<std::string> askedKeys;
    size_t nAsked = 0;
    AutoProxyAnswer answer;
    answer.kind = static_cast<AutoProxyAnswer::Kind>(size % 4);
    answer.strList = settings.strProxy;
    CProxyDecider decider(settings, [&](const std::string& url, AutoProxySource) {
        ProxyTarget t;
        if (!ParseProxyTarget(url, &t)) Fail("asked for a URL that is no http URL", url);
        askedKeys.insert(ProxyCacheKey(t));
        ++nAsked;
        return answer;
    });
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& url = lines[i];
        ProxyTarget t;
        if (ParseProxyTarget(url, &t)) {
            if (t.strHost.empty()) Fail("empty host", url);
            if (t.nPort < 1 || t.nPort > 65535) Fail("port range", url);
            if (t.strScheme != "http" && t.strScheme != "https") Fail("scheme", url);
            for (char c : t.strHost) {
                if (c >= 'A' && c <= 'Z') Fail("host not lower case", url);
            }
            if (!BypassMatches("*", t)) Fail("\"*\" did not bypass", url);
            CheckProxy(NamedProxyFor(settings, t), settings.strProxy + " for " + url);
        }
        CheckProxy(decider.Decide(url).strProxy, url);
        // Two sources at most, each asked once per host.
        if (nAsked > 2 * askedKeys.size()) Fail("a host asked twice", url);
    }
    return 0;
}
