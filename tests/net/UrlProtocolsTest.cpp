// The protocols a transfer may use, by its URL's scheme.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/UrlProtocols.h"

namespace {

// The expected lists are comma-separated protocol names: request for the URL itself, redirect for
// where it may lead.
struct ProtocolCase {
    const char* url;
    UrlScheme scheme;
    const char* request;
    const char* redirect;
};

TEST(UrlProtocols, HttpsStaysHttpsAndOnlyPlainHttpMayUseHttp) {
    const std::vector<ProtocolCase> cases = {
        {"https://h/x", UrlScheme::kHttps, "https", "https"},
        {"HTTPS://h/x", UrlScheme::kHttps, "https", "https"},
        {"http://h/x", UrlScheme::kHttp, "http,https", "http,https"},
        {"hTTp://h/x?u=https://y", UrlScheme::kHttp, "http,https", "http,https"},
        // Anything else may use https only, which libcurl then refuses for it.
        {"ftp://h/x", UrlScheme::kOther, "https", "https"},
        {"file:///C:/x", UrlScheme::kOther, "https", "https"},
        {"h/x", UrlScheme::kOther, "https", "https"},
        {"http:/h/x", UrlScheme::kOther, "https", "https"},
        {"https:", UrlScheme::kOther, "https", "https"},
        {" https://h/x", UrlScheme::kOther, "https", "https"},
        {"httpss://h/x", UrlScheme::kOther, "https", "https"},
        {"", UrlScheme::kOther, "https", "https"},
    };
    for (const ProtocolCase& c : cases) {
        // Checked apart from the lists, because kHttps and kOther get the same lists and would
        // look alike there.
        EXPECT_EQ(SchemeOfUrl(c.url), c.scheme) << c.url;
        const AllowedProtocols p = ProtocolsForUrl(c.url);
        // Compares the text of the C strings, not their addresses.
        EXPECT_STREQ(p.lpRequest, c.request) << c.url;
        EXPECT_STREQ(p.lpRedirect, c.redirect) << c.url;
    }
}

}  // namespace
