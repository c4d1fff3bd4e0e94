// The choice of packages over arbitrary section lists and ledger entries, the
// exact match of a recorded package, and the splitting of package file names. Input: the section list on the first
// line, then one ledger entry per line as name, a tab, the MD5 value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fetch/PackageDigest.h"
#include "ledger/PackageNames.h"

namespace {

[[noreturn]] void Fail(const char* lpWhat, const std::string& text) {
    std::fprintf(stderr, "selection rule broken: %s: \"%s\"\n", lpWhat, text.c_str());
    std::abort();
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> items;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

std::string FlipAsciiCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A package is recorded by an entry of its whole name, in any ASCII letter
// case, holding its exact digest, both as the ledger gives them back; an
// entry of a longer or shorter name, or of a digest one character off, does
// not record it.
void CheckRecorded(const std::string& url, const std::string& fileName, const std::string& name,
                   const std::string& digest) {
    const std::string n = LedgerFormOfName(name);
    const std::string d = LedgerFormOfDigest(digest);
    std::vector<std::string> chosen;
    SelectFromLedger(url, {{"other", d}, {FlipAsciiCase(n), d}}, chosen);
    if (!chosen.empty() || !IsRecordedInLedger(fileName, {{n, d}}))
        Fail("a package recorded under its own name is fetched", url);

    std::vector<LedgerEntry> near = {{n + "0", d}, {"0" + n, d}, {n, d + "0"}, {n, "0" + d}};
    if (!n.empty()) near.push_back({n.substr(0, n.size() - 1), d});
    if (!n.empty()) near.push_back({n.substr(1), d});
    if (!d.empty()) near.push_back({n, d.substr(0, d.size() - 1)});
    if (!d.empty()) near.push_back({n, d.substr(1)});
    if (d != FlipAsciiCase(d)) near.push_back({n, FlipAsciiCase(d)});
    SelectFromLedger(url, near, chosen);
    if (chosen.size() != 1 || chosen[0] != url) Fail("a package recorded by a near entry", url);
}

void CheckFileName(const std::string& url) {
    std::string fileName;
    if (!PackageFileName(url, fileName)) {
        if (url.find('/') != std::string::npos) Fail("a URL with '/' has no file name", url);
        return;
    }
    if (fileName.find('/') != std::string::npos) Fail("a file name holding '/'", url);
    if (url.size() < fileName.size() + 1 || url.compare(url.size() - fileName.size(), std::string::npos, fileName) != 0)
        Fail("the file name is not the URL's end", url);

    std::string name, digest;
    if (!SplitPackageFileName(fileName, name, digest)) {
        if (fileName.find('_') != std::string::npos && fileName.find(".zip") != std::string::npos)
            Fail("a name with '_' and \".zip\" not split", fileName);
        return;
    }
    if (name.find('_') != std::string::npos) Fail("the name part holds '_'", fileName);
    if (fileName.compare(0, name.size() + 1, name + "_") != 0) Fail("the name part is not the start", fileName);
    if (fileName.compare(name.size() + 1, digest.size(), digest) != 0)
        Fail("the digest does not follow the '_'", fileName);
    CheckRecorded(url, fileName, name, digest);
    // A digest of 32 hex digits matches itself and no other.
    if (IsCheckableDigest(digest)) {
        if (!PackageDigestMatches(fileName, digest)) Fail("a digest does not match itself", fileName);
        const std::string other(32, digest[0] == '0' ? '1' : '0');
        if (PackageDigestMatches(fileName, other)) Fail("a digest matches another", fileName);
    } else if (!PackageDigestMatches(fileName, "00000000000000000000000000000000")) {
        Fail("an uncheckable digest refused", fileName);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> lines = Split(input, '\n');
    const std::string& sections = lines[0];
    std::vector<LedgerEntry> entries;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t tab = lines[i].find('\t');
        entries.push_back({lines[i].substr(0, tab), tab == std::string::npos ? "" : lines[i].substr(tab + 1)});
    }

    // What is chosen: items of the list that have a file name, in the list's
    // order, appended after what the caller had; with no ledger, all of them.
    std::vector<std::string> chosen = {"kept"};
    SelectFromLedger(sections, entries, chosen);
    std::vector<std::string> all;
    SelectFromLedger(sections, {}, all);
    if (chosen.empty() || chosen[0] != "kept") Fail("the caller's list was changed", sections);
    size_t next = 0;
    for (size_t i = 1; i < chosen.size(); ++i) {
        while (next < all.size() && all[next] != chosen[i]) ++next;
        if (next == all.size()) Fail("a package not in the list, or out of order", sections);
        ++next;
    }
    for (const std::string& item : Split(sections, ';')) {
        CheckFileName(item);
    }
    size_t withName = 0;
    for (const std::string& item : Split(sections, ';')) withName += item.find('/') != std::string::npos;
    if (all.size() != withName) Fail("an empty ledger skipped a package", sections);
    return 0;
}
