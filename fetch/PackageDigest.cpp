#include "fetch/PackageDigest.h"

#include "ledger/PackageNames.h"
#include "net/UrlProtocols.h"

namespace {

constexpr size_t kMd5HexDigits = 32;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool IsCheckableDigest(const std::string& digest) {
    if (digest.size() != kMd5HexDigits) return false;
    for (char c : digest) {
        if (!IsHexDigit(c)) return false;
    }
    return true;
}

bool PackageDigestMatches(const std::string& fileName, const std::string& downloadMd5) {
    std::string name;
    std::string digest;
    if (!SplitPackageFileName(fileName, name, digest)) return true;
    if (!IsCheckableDigest(digest)) return true;
    return EqualIgnoringCase(digest, downloadMd5);
}

bool PlainHttpWithoutDigest(const std::string& url, const std::string& fileName) {
    if (SchemeOfUrl(url) != UrlScheme::kHttp) return false;
    std::string name;
    std::string digest;
    return !SplitPackageFileName(fileName, name, digest) || !IsCheckableDigest(digest);
}
