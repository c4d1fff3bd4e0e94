#include "proxy/ProxyRules.h"

#include <vector>

namespace {

constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr int kMaxPort = 65535;
// Windows takes a proxy named without a port to listen on 80; libcurl's own
// default would be 1080.
constexpr int kDefaultProxyPort = 80;
constexpr char kSchemeEnd[] = "://";
constexpr char kLocalToken[] = "<local>";
constexpr char kNoLoopbackToken[] = "<-loopback>";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = Lower(c);
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A string shorter than prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Both lists are separated by semicolons or white space.
std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    std::string item;
    for (char c : list) {
        if (c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            // Empty items are dropped, so "a;; b" gives just "a" and "b".
            if (!item.empty()) out.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    // The last item has no separator after it to push it.
    if (!item.empty()) out.push_back(item);
    return out;
}

// A port of one to five digits within 1..65535; 0 for anything else.
int ParsePort(const std::string& s) {
    // Five digits keep n at 99999 or less, so it cannot overflow before the range check.
    if (s.empty() || s.size() > 5) return 0;
    int n = 0;
    for (char c : s) {
        if (!IsDigit(c)) return 0;
        n = n * 10 + (c - '0');
    }
    return (n >= 1 && n <= kMaxPort) ? n : 0;
}

bool IsHostChar(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' || c == '_'; }

bool IsIpv6Char(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || c == ':' || c == '.'; }

// "host", "host:port", "[v6]" or "[v6]:port" (lower case) into its parts;
// false when it is none of these. nPort stays as given when none is written.
bool SplitHostPort(const std::string& s, std::string* pHost, int* pnPort) {
    std::string rest;
    if (!s.empty() && s[0] == '[') {
        const size_t close = s.find(']');
        // A bracket closing at index 1 is "[]", an address with nothing in it.
        if (close == std::string::npos || close < 2) return false;
        for (size_t i = 1; i < close; ++i) {
            if (!IsIpv6Char(s[i])) return false;
        }
        *pHost = s.substr(0, close + 1);
        // The host keeps its brackets: "[::1]:8080" gives "[::1]" and leaves ":8080" as the rest.
        rest = s.substr(close + 1);
    } else {
        // Splitting at the first colon makes an IPv6 address without brackets fail: "fe80::1"
        // leaves "::1", whose ":1" is no port.
        const size_t colon = s.find(':');
        *pHost = s.substr(0, colon);
        if (pHost->empty()) return false;
        for (char c : *pHost) {
            if (!IsHostChar(c)) return false;
        }
        if (colon != std::string::npos) rest = s.substr(colon);
    }
    if (rest.empty()) return true;
    if (rest[0] != ':') return false;
    // A colon with nothing after it fails too, since ParsePort gives 0 for an empty string.
    const int nPort = ParsePort(rest.substr(1));
    if (nPort == 0) return false;
    *pnPort = nPort;
    return true;
}

// One proxy entry's value ("host:port", maybe "http://host:port/") as the URL
// libcurl takes; "" when it is not a plain HTTP proxy.
std::string ProxyUrl(const std::string& value) {
    static const std::string kHttpPrefix = std::string("http") + kSchemeEnd;
    std::string v = Lower(value);
    if (StartsWith(v, kHttpPrefix)) v = v.substr(kHttpPrefix.size());
    // Any other protocol named for the proxy is none that Windows' own
    // settings give; it is not guessed at.
    if (v.find(kSchemeEnd) != std::string::npos) return std::string();
    if (!v.empty() && v.back() == '/') v.pop_back();
    std::string host;
    int nPort = kDefaultProxyPort;
    if (!SplitHostPort(v, &host, &nPort)) return std::string();
    return "http://" + host + ":" + std::to_string(nPort);
}

// Wildcard match, '*' standing for any run of characters; both lower case.
bool Glob(const std::string& pattern, const std::string& text) {
    // Matches greedily and goes back only to the last star: star is its place in the pattern,
    // resume the text position up to which it has swallowed characters.
    size_t p = 0, t = 0;
    size_t star = std::string::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // On a mismatch the star takes one more character and the rest is tried again. For
            // "*.a.b" and "x.a.a.b", the try from index 1 fails at index 4, and the one from index
            // 3 succeeds.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool IsDottedIpv4(const std::string& host) {
    int nParts = 0;
    size_t start = 0;
    // The bound includes size() so that a trailing dot yields an empty part and is refused:
    // "1.2.3.4." is not an address.
    while (start <= host.size()) {
        size_t dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        const std::string part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3) return false;
        for (char c : part) {
            if (!IsDigit(c)) return false;
        }
        // The part is one to three digits here, so stoi cannot throw.
        if (std::stoi(part) > 255) return false;
        ++nParts;
        start = dot + 1;
    }
    return nParts == 4;
}

bool IsLoopback(const std::string& host) {
    // The address check keeps a name such as "127.example.com" from passing as loopback.
    return host == "localhost" || host == "[::1]" || (IsDottedIpv4(host) && StartsWith(host, "127."));
}

// One bypass entry (lower case) against the target.
bool EntryMatches(const std::string& entry, const ProxyTarget& target) {
    if (entry == kLocalToken) {
        // Local means a name without a dot; an IPv6 literal has none either, hence the bracket
        // test. Reading strHost[0] relies on BypassMatches having turned away an empty host.
        return target.strHost.find('.') == std::string::npos && target.strHost[0] != '[';
    }
    std::string pattern = entry;
    const size_t schemeEnd = pattern.find(kSchemeEnd);
    if (schemeEnd != std::string::npos) {
        if (pattern.compare(0, schemeEnd, target.strScheme) != 0) return false;
        pattern = pattern.substr(schemeEnd + 3);
    }
    if (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
    // A port written after the host (after the bracket of an IPv6 literal).
    const size_t bracket = pattern.rfind(']');
    const size_t colon = pattern.rfind(':');
    // Colons inside an IPv6 literal are not port separators: in "[::1]" the last colon stands
    // before the bracket, in "[::1]:80" after it.
    if (colon != std::string::npos && (pattern[0] != '[' || (bracket != std::string::npos && colon > bracket))) {
        const std::string port = pattern.substr(colon + 1);
        pattern = pattern.substr(0, colon);
        // An unreadable port parses to 0, which equals no port that ParseProxyTarget sets, so such
        // an entry does not match.
        if (port != "*" && ParsePort(port) != target.nPort) return false;
    }
    return !pattern.empty() && Glob(pattern, target.strHost);
}

}  // namespace

bool ParseProxyTarget(const std::string& url, ProxyTarget* pTarget) {
    const size_t schemeEnd = url.find(kSchemeEnd);
    if (schemeEnd == std::string::npos) return false;
    // Filled locally, so *pTarget stays untouched when parsing fails halfway.
    ProxyTarget t;
    t.strScheme = Lower(url.substr(0, schemeEnd));
    if (t.strScheme == "https") {
        // The scheme's port goes in first, because SplitHostPort overwrites it only when the URL
        // names one.
        t.nPort = kHttpsPort;
    } else if (t.strScheme == "http") {
        t.nPort = kHttpPort;
    } else {
        return false;
    }
    const size_t start = schemeEnd + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = Lower(url.substr(start, end - start));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!SplitHostPort(authority, &t.strHost, &t.nPort)) return false;
    *pTarget = t;
    return true;
}

std::string ProxyForScheme(const std::string& list, const std::string& scheme) {
    std::string generic, specific;
    for (const std::string& entry : SplitList(list)) {
        const size_t eq = entry.find('=');
        const std::string proxy = ProxyUrl(eq == std::string::npos ? entry : entry.substr(eq + 1));
        // Skipping an unusable entry lets a later one for the same scheme take its place.
        if (proxy.empty()) continue;
        if (eq == std::string::npos) {
            if (generic.empty()) generic = proxy;
        } else if (specific.empty() && Lower(entry.substr(0, eq)) == scheme) {
            specific = proxy;
        }
    }
    return specific.empty() ? generic : specific;
}

bool BypassMatches(const std::string& bypass, const ProxyTarget& target) {
    if (target.strHost.empty()) return false;
    bool bLoopbackExempt = true;
    bool bMatched = false;
    // Goes through the whole list even after a match, so the loopback token counts wherever it
    // stands. It lifts only the built-in exemption: another entry can still match 127.0.0.1.
    for (const std::string& raw : SplitList(bypass)) {
        const std::string entry = Lower(raw);
        if (entry == kNoLoopbackToken) {
            bLoopbackExempt = false;
        } else if (EntryMatches(entry, target)) {
            bMatched = true;
        }
    }
    return bMatched || (bLoopbackExempt && IsLoopback(target.strHost));
}

std::string NamedProxyFor(const ProxySettings& settings, const ProxyTarget& target) {
    const std::string proxy = ProxyForScheme(settings.strProxy, target.strScheme);
    if (proxy.empty() || BypassMatches(settings.strBypass, target)) return std::string();
    return proxy;
}

std::string ProxyFromAutoAnswer(const std::string& list, const std::string& scheme) {
    for (const std::string& raw : SplitList(list)) {
        const std::string token = Lower(raw);
        // A script's own words, should they come through: "PROXY a" is a,
        // "DIRECT" first means direct, any other kind of proxy is not ours.
        if (token == "proxy") continue;
        if (token == "direct" || token == "socks" || token == "socks4" || token == "socks5" || token == "https") {
            return std::string();
        }
        return ProxyForScheme(raw, scheme);
    }
    return std::string();
}

std::string ProxyCacheKey(const ProxyTarget& target) {
    return target.strScheme + kSchemeEnd + target.strHost + ":" + std::to_string(target.nPort);
}
