// The proxy rules of the user's network settings, and the run's decisions
// with their cache, over tables of settings as Windows stores them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "proxy/ProxyDecision.h"
#include "proxy/ProxyRules.h"

namespace {

// Turns a URL that must be valid into a target. It uses EXPECT because gtest's ASSERT can return
// only from a void function; a bad URL is reported and the test goes on with whatever the target
// then holds.
ProxyTarget Target(const char* url) {
    ProxyTarget t;
    EXPECT_TRUE(ParseProxyTarget(url, &t)) << url;
    return t;
}

TEST(ProxyRules, UrlTargets) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        // In the refused rows this and the two texts are fillers, not compared.
        int port;
    };
    const std::vector<Case> cases = {
        {"https://Update.Example.COM/x?y=1", true, "https", "update.example.com", 443},
        {"HTTP://h:8080", true, "http", "h", 8080},
        {"http://user:pw@h.example:81/p", true, "http", "h.example", 81},
        {"https://[::1]:18443/p", true, "https", "[::1]", 18443},
        {"https://[FE80::1]/", true, "https", "[fe80::1]", 443},
        {"https://h#frag", true, "https", "h", 443},
        {"https://h?q", true, "https", "h", 443},
        {"https://127.0.0.1:5/", true, "https", "127.0.0.1", 5},
        {"ftp://h/x", false, "", "", 0},
        {"h/x", false, "", "", 0},
        {"https://", false, "", "", 0},
        {"https://:443/", false, "", "", 0},
        {"https://h:0/", false, "", "", 0},
        {"https://h:65536/", false, "", "", 0},
        {"https://h:/", false, "", "", 0},
        {"https://h:8x/", false, "", "", 0},
        {"https://[::1/", false, "", "", 0},
        {"https://h h/", false, "", "", 0},
    };
    for (const Case& c : cases) {
        ProxyTarget t;
        // Ends the test on a mismatch, since the fields mean nothing when the result is not the
        // expected one.
        ASSERT_EQ(ParseProxyTarget(c.url, &t), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(t.strScheme, c.scheme) << c.url;
        EXPECT_EQ(t.strHost, c.host) << c.url;
        EXPECT_EQ(t.nPort, c.port) << c.url;
    }
}

TEST(ProxyRules, ProxyListPerScheme) {
    struct Case {
        const char* list;
        const char* scheme;
        // Empty means to go direct.
        const char* proxy;
    };
    // White space separates entries as semicolons do. So "https=bad host:1" is two entries:
    // "https=bad", which gets port 80 and wins for https, and "host:1" for all schemes, which
    // loses to it. In "https=bad/host:1;p:2" the first entry is malformed and skipped, so the
    // general p:2 is taken.
    const std::vector<Case> cases = {
        // One proxy for every scheme, as "Use the same proxy server" writes it.
        {"proxy.corp:3128", "https", "http://proxy.corp:3128"},
        {"proxy.corp:3128", "http", "http://proxy.corp:3128"},
        // Without a port Windows takes 80 (libcurl alone would take 1080).
        {"proxy.corp", "https", "http://proxy.corp:80"},
        {"http://Proxy.Corp:8080/", "https", "http://proxy.corp:8080"},
        {"10.0.0.1:8080", "http", "http://10.0.0.1:8080"},
        {"[fd00::1]:3128", "https", "http://[fd00::1]:3128"},
        // Per scheme: each its own, a scheme without an entry goes direct.
        {"http=p1:3128;https=p2:3129", "https", "http://p2:3129"},
        {"http=p1:3128;https=p2:3129", "http", "http://p1:3128"},
        {"HTTPS=p2:3129 http=p1:3128", "https", "http://p2:3129"},
        {"http=p1:3128;ftp=p3:21", "https", ""},
        {"ftp=p3:21;socks=s:1080", "https", ""},
        {"https=http://p2:3129", "https", "http://p2:3129"},
        // A scheme's own entry wins over one for every scheme, wherever it stands.
        {"any:1;https=own:2", "https", "http://own:2"},
        {"any:1;https=own:2", "http", "http://any:1"},
        {";; proxy:1 ;", "http", "http://proxy:1"},
        // What no Windows setting holds is not guessed at.
        {"socks://s:1080", "https", ""},
        {"https://p:443", "https", ""},
        {"user:pw@p:1", "https", ""},
        {"p:0", "https", ""},
        {"p:99999", "https", ""},
        {"p:80/path", "https", ""},
        {"=p:1", "https", ""},
        {"https=", "https", ""},
        {"https=bad/host:1;p:2", "https", "http://p:2"},
        {"https=bad host:1", "https", "http://bad:80"},
        {"", "https", ""},
    };
    for (const Case& c : cases) {
        // The list is named together with the scheme, since several rows share a list.
        EXPECT_EQ(ProxyForScheme(c.list, c.scheme), c.proxy) << c.list << " for " << c.scheme;
    }
}

// Bypassed means direct. The URL goes through Target first, so entries are compared with a
// lower-case host and a port that is always filled in.
TEST(ProxyRules, BypassList) {
    struct Case {
        const char* bypass;
        const char* url;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        // <local>: host names without a dot.
        {"<local>", "https://intranet/x", true},
        {"<local>", "https://intranet.corp/x", false},
        {"<LOCAL>", "http://printer:631/", true},
        {"<local>", "https://10.1.2.3/", false},
        {"<local>", "https://[fd00::1]/", false},
        // Wildcards, names and addresses, any case.
        {"*.corp.example", "https://update.corp.example/", true},
        {"*.corp.example", "https://corp.example/", false},
        {"*.Corp.Example", "https://A.CORP.EXAMPLE/", true},
        {"10.*", "http://10.20.30.40/", true},
        {"10.*", "http://110.20.30.40/", false},
        {"192.168.*.1", "http://192.168.7.1/", true},
        {"*internal*", "https://my-internal-host.example/", true},
        {"update.example.com", "https://update.example.com/", true},
        {"update.example.com", "https://update.example.com.evil/", false},
        {"update.example.com", "https://xupdate.example.com/", false},
        {"*", "https://anything.example/", true},
        // A scheme or a port in the entry must match too.
        {"http://h.example", "http://h.example/", true},
        {"http://h.example", "https://h.example/", false},
        {"h.example:8443", "https://h.example:8443/", true},
        {"h.example:8443", "https://h.example/", false},
        {"h.example:*", "https://h.example:9/", true},
        {"[fd00::1]:443", "https://[fd00::1]/", true},
        {"[fd00::1]", "https://[fd00::1]:9/", true},
        // Entries separated by semicolons or white space.
        {"a.example; b.example", "https://b.example/", true},
        {"a.example;;b.example", "https://c.example/", false},
        // Loopback bypasses the proxy as on Windows, unless <-loopback> says not.
        {"", "https://localhost:18443/", true},
        {"", "https://127.0.0.1/", true},
        {"", "https://127.9.8.7/", true},
        {"", "https://[::1]/", true},
        {"", "https://localhost.example/", false},
        {"", "https://127.0.0.1.example/", false},
        {"<-loopback>", "https://localhost:18443/", false},
        {"<-loopback>;<local>", "https://localhost:18443/", true},
        {"<-loopback>;<local>", "https://127.0.0.1:18443/", false},
        {"<-loopback>", "https://127.0.0.1/", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BypassMatches(c.bypass, Target(c.url)), c.bypassed) << c.bypass << " for " << c.url;
    }
}

// NamedProxyFor joins the two parts tested above: a target on the bypass list goes direct, another
// gets the list's proxy for its scheme.
TEST(ProxyRules, NamedProxy) {
    ProxySettings s;
    s.strProxy = "http=p1:3128;https=p2:3129";
    s.strBypass = "<-loopback>;*.corp;<local>";
    EXPECT_EQ(NamedProxyFor(s, Target("https://update.example/")), "http://p2:3129");
    EXPECT_EQ(NamedProxyFor(s, Target("http://update.example/")), "http://p1:3128");
    // Matched by "*.corp".
    EXPECT_EQ(NamedProxyFor(s, Target("https://files.corp/")), "");
    // Bypassed by <local>, as a name without a dot, although <-loopback> has ended the loopback
    // rule.
    EXPECT_EQ(NamedProxyFor(s, Target("https://localhost/")), "");
    // Has dots and no loopback rule to help it, so it goes through the proxy.
    EXPECT_EQ(NamedProxyFor(s, Target("https://127.0.0.1/")), "http://p2:3129");
    // Without a proxy list the answer is direct, whatever the bypass list says.
    s.strProxy.clear();
    EXPECT_EQ(NamedProxyFor(s, Target("https://update.example/")), "");
}

// An automatic answer may be a plain list or the form a PAC script returns. The first entry
// decides: "DIRECT; PROXY p1:3128" is direct, and p1 is not taken as a second choice. A SOCKS
// entry gives no proxy here, so it also ends as direct.
TEST(ProxyRules, AutomaticAnswers) {
    EXPECT_EQ(ProxyFromAutoAnswer("p1:3128", "https"), "http://p1:3128");
    EXPECT_EQ(ProxyFromAutoAnswer("p1:3128;p2:3129", "https"), "http://p1:3128");
    EXPECT_EQ(ProxyFromAutoAnswer("p1:3128 p2:3129", "http"), "http://p1:3128");
    EXPECT_EQ(ProxyFromAutoAnswer("PROXY p1:3128; DIRECT", "https"), "http://p1:3128");
    EXPECT_EQ(ProxyFromAutoAnswer("DIRECT", "https"), "");
    EXPECT_EQ(ProxyFromAutoAnswer("DIRECT; PROXY p1:3128", "https"), "");
    EXPECT_EQ(ProxyFromAutoAnswer("SOCKS s:1080", "https"), "");
    EXPECT_EQ(ProxyFromAutoAnswer("", "https"), "");
    // The key holds scheme, host and port, the port written even when it is the default, and no
    // path. URLs that differ just in path or letter case thus share one cached decision.
    EXPECT_EQ(ProxyCacheKey(Target("HTTPS://H.example/x")), "https://h.example:443");
    EXPECT_EQ(ProxyCacheKey(Target("http://h.example:8080")), "http://h.example:8080");
}

// A stand-in for WinHTTP: answers by source and host, counting questions.
struct FakeAsker {
    // Source and URL of the questions in the order they came, so tests can check both count and
    // order.
    std::vector<std::pair<AutoProxySource, std::string>> asked;
    AutoProxyAnswer detect;
    AutoProxyAnswer script;

    // The returned function holds a pointer to this object, not a copy. So a test can change an
    // answer between two decisions, and the fake has to be declared before the decider to outlive
    // it.
    CProxyDecider::Asker Bind() {
        return [this](const std::string& url, AutoProxySource source) {
            asked.emplace_back(source, url);
            // The answer depends on the source alone; the URL is just recorded.
            return source == AutoProxySource::kDetect ? detect : script;
        };
    }
};

// The list has a meaning for kProxy; the other kinds can leave it out.
AutoProxyAnswer Answer(AutoProxyAnswer::Kind kind, const char* list = "") {
    AutoProxyAnswer a;
    a.kind = kind;
    a.strList = list;
    return a;
}

using Kind = AutoProxyAnswer::Kind;

TEST(ProxyDecision, DirectSettingsAskNothing) {
    FakeAsker fake;
    // Default settings have no detection, script or proxy.
    CProxyDecider decider(ProxySettings(), fake.Bind());
    const ProxyDecision d = decider.Decide("https://update.example/x");
    EXPECT_EQ(d.strProxy, "");
    // bNew marks a decision made for the first time. The second URL differs in its path alone, so
    // it has the same cache key and is not new.
    EXPECT_TRUE(d.bNew);
    EXPECT_FALSE(decider.Decide("https://update.example/y").bNew);
    EXPECT_TRUE(fake.asked.empty());
}

TEST(ProxyDecision, NothingDiscoveredIsAskedOnceARun) {
    // Windows' default: auto-detection on, no discovery server on the network.
    FakeAsker fake;
    // kUnavailable is about the source as a whole, not about the host asked for.
    fake.detect = Answer(Kind::kUnavailable);
    ProxySettings s;
    s.bAutoDetect = true;
    CProxyDecider decider(s, fake.Bind());
    // Four URLs with three different cache keys. A cache per host alone would ask three times; one
    // question shows that the source itself was given up after the first.
    for (const char* url : {"https://update.example/ts", "https://update.example/update", "https://cdn.example/a.zip",
                            "http://cdn2.example/b.zip"}) {
        EXPECT_EQ(decider.Decide(url).strProxy, "") << url;
    }
    EXPECT_EQ(fake.asked.size(), 1u);
}

TEST(ProxyDecision, ScriptAnswersAreKeptPerHost) {
    FakeAsker fake;
    // An answer of kProxy is cached under the key of its URL, as the counts below show.
    fake.script = Answer(Kind::kProxy, "p:3128");
    ProxySettings s;
    s.strAutoConfigUrl = "http://wpad.corp/proxy.pac";
    CProxyDecider decider(s, fake.Bind());
    EXPECT_EQ(decider.Decide("https://update.example/ts").strProxy, "http://p:3128");
    // Same scheme, host and port as before, so this comes from the cache and asks nothing.
    EXPECT_EQ(decider.Decide("https://update.example/update?x=1").strProxy, "http://p:3128");
    // Changed between decisions so that the result tells a fresh answer from a cached one.
    fake.script = Answer(Kind::kDirect);
    EXPECT_EQ(decider.Decide("https://cdn.example/a.zip").strProxy, "");
    // Another port or scheme of the same host is another question.
    EXPECT_EQ(decider.Decide("http://update.example/").strProxy, "");
    EXPECT_EQ(fake.asked.size(), 3u);
}

// Follows the order of the sources: detection, then the script, then the named proxy, moving on
// when one is unavailable.
TEST(ProxyDecision, DetectionBeforeScriptThenNamedProxy) {
    FakeAsker fake;
    fake.detect = Answer(Kind::kUnavailable);
    fake.script = Answer(Kind::kProxy, "script-proxy:1");
    ProxySettings s;
    s.bAutoDetect = true;
    s.strAutoConfigUrl = "http://wpad.corp/proxy.pac";
    s.strProxy = "named:2";
    CProxyDecider decider(s, fake.Bind());
    // One decision asks twice here: detection is unavailable, so the script is asked within the
    // same call.
    EXPECT_EQ(decider.Decide("https://a.example/").strProxy, "http://script-proxy:1");
    // ASSERT, because the next lines index into the list.
    ASSERT_EQ(fake.asked.size(), 2u);
    EXPECT_EQ(fake.asked[0].first, AutoProxySource::kDetect);
    EXPECT_EQ(fake.asked[1].first, AutoProxySource::kScript);
    // Detection is not asked again; a script that cannot be fetched falls
    // back to the named proxy, and is not asked again either.
    fake.script = Answer(Kind::kUnavailable);
    // The third question: the script is asked for b.example, is now unavailable, and is given up
    // like detection. c.example then reaches the named proxy without a question, so the count
    // stays at 3.
    EXPECT_EQ(decider.Decide("https://b.example/").strProxy, "http://named:2");
    EXPECT_EQ(decider.Decide("https://c.example/").strProxy, "http://named:2");
    EXPECT_EQ(fake.asked.size(), 3u);
}

// Both kinds of failure lead to the same proxy for the URL at hand; how they differ for later
// hosts is the matter of the next test. The bypass list sends a.example direct when the named
// proxy would be used, but leaves a script's answer alone.
TEST(ProxyDecision, ScriptFailureFallsBackAsWindowsDoes) {
    struct Case {
        Kind kind;
        const char* named;
        const char* bypass;
        const char* url;
        const char* proxy;
    };
    const std::vector<Case> cases = {
        {Kind::kUnavailable, "named:2", "", "https://a.example/", "http://named:2"},
        {Kind::kUnavailable, "", "", "https://a.example/", ""},
        {Kind::kUnavailable, "named:2", "*.example", "https://a.example/", ""},
        {Kind::kFailedHere, "named:2", "", "https://a.example/", "http://named:2"},
        {Kind::kFailedHere, "", "", "https://a.example/", ""},
        // A script's answer stands as given, the bypass list is the named proxy's.
        {Kind::kProxy, "named:2", "*.example", "https://a.example/", "http://script:1"},
    };
    for (const Case& c : cases) {
        FakeAsker fake;
        // The list is given with the failing kinds too, which shows that it is ignored for them.
        fake.script = Answer(c.kind, "script:1");
        ProxySettings s;
        s.strAutoConfigUrl = "http://wpad.corp/proxy.pac";
        s.strProxy = c.named;
        s.strBypass = c.bypass;
        CProxyDecider decider(s, fake.Bind());
        EXPECT_EQ(decider.Decide(c.url).strProxy, c.proxy) << static_cast<int>(c.kind) << " " << c.named;
    }
}

// kFailedHere counts for one host, where kUnavailable would end the use of the script for the
// whole run.
TEST(ProxyDecision, FailureForOneHostKeepsTheSource) {
    FakeAsker fake;
    fake.script = Answer(Kind::kFailedHere);
    ProxySettings s;
    s.strAutoConfigUrl = "http://wpad.corp/proxy.pac";
    CProxyDecider decider(s, fake.Bind());
    EXPECT_EQ(decider.Decide("https://a.example/").strProxy, "");
    // Answered from the cache: the failure is remembered for this host and not tried again.
    EXPECT_EQ(decider.Decide("https://a.example/again").strProxy, "");
    fake.script = Answer(Kind::kProxy, "p:1");
    // Another host still gets its question, so there are two in all. Had the source been given up,
    // this would be direct and the count 1.
    EXPECT_EQ(decider.Decide("https://b.example/").strProxy, "http://p:1");
    EXPECT_EQ(fake.asked.size(), 2u);
}

// A URL that gives no http or https target is decided before any source is looked at. Both a
// script and a named proxy are set, so a direct answer cannot come from empty settings.
TEST(ProxyDecision, WhatIsNoHttpUrlGoesDirectUnasked) {
    FakeAsker fake;
    fake.script = Answer(Kind::kProxy, "p:1");
    ProxySettings s;
    s.strAutoConfigUrl = "http://wpad.corp/proxy.pac";
    s.strProxy = "named:2";
    CProxyDecider decider(s, fake.Bind());
    EXPECT_EQ(decider.Decide("file:///C:/windows/win.ini").strProxy, "");
    EXPECT_EQ(decider.Decide("").strProxy, "");
    EXPECT_TRUE(fake.asked.empty());
}

}  // namespace
