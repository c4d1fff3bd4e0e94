#include "ledger/PackageNames.h"

bool PackageFileName(const std::string& url, std::string& fileName) {
    const size_t slash = url.rfind('/');
    if (slash == std::string::npos) return false;
    fileName = url.substr(slash + 1);
    return true;
}

bool SplitPackageFileName(const std::string& fileName, std::string& name, std::string& digest) {
    const size_t underscore = fileName.find('_');
    const size_t zip = fileName.find(".zip");
    if (underscore == std::string::npos || zip == std::string::npos) return false;
    name = fileName.substr(0, underscore);
    // A ".zip" before the "_" leaves no end mark for the digest: it runs to the end.
    digest = zip > underscore ? fileName.substr(underscore + 1, zip - underscore - 1)
                              : fileName.substr(underscore + 1);
    return true;
}

namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// Wine counts the end-of-file character 0x1a as space too.
bool IsProfileSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1a'; }

std::string WithoutProfileSpace(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsProfileSpace(text[begin])) ++begin;
    while (end > begin && IsProfileSpace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string LedgerFormOfName(const std::string& name) { return WithoutProfileSpace(name); }

std::string LedgerFormOfDigest(const std::string& digest) {
    std::string value = WithoutProfileSpace(digest);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

bool IsRecordedInLedger(const std::string& fileName, const std::vector<LedgerEntry>& entries) {
    std::string name;
    std::string digest;
    if (!SplitPackageFileName(fileName, name, digest)) return false;
    return LedgerHoldsEntry(name, digest, entries);
}

bool LedgerHoldsEntry(const std::string& name, const std::string& digest, const std::vector<LedgerEntry>& entries) {
    // The whole name, in any ASCII letter case: the profile functions write
    // [Core] over an existing [core], so that is one package. A name merely
    // inside another ([patch1] in patch10_...) is another package. Both texts
    // are compared as the ledger gives them back once written, or a name
    // such as " a" would never be found and would be fetched on every run.
    const std::string ledgerName = LedgerFormOfName(name);
    const std::string ledgerDigest = LedgerFormOfDigest(digest);
    for (const LedgerEntry& entry : entries) {
        if (EqualIgnoringAsciiCase(entry.name, ledgerName) && entry.md5 == ledgerDigest) return true;
    }
    return false;
}

void SelectFromLedger(const std::string& sections, const std::vector<LedgerEntry>& entries,
                      std::vector<std::string>& packages) {
    size_t start = 0;
    for (;;) {
        const size_t end = sections.find(';', start);
        const std::string item = sections.substr(start, end == std::string::npos ? std::string::npos : end - start);

        std::string fileName;
        if (PackageFileName(item, fileName) && !IsRecordedInLedger(fileName, entries)) packages.push_back(item);

        if (end == std::string::npos) break;
        start = end + 1;
    }
}
