#include "service/PackageLedger.h"

#include <windows.h>

#include <vector>

namespace {

// The section names of the INI file at path, in file order. The list is read
// whole: GetPrivateProfileSectionNamesA reports a list that does not fit by
// returning size - 2, so the buffer grows until the list comes back shorter.
// A list that fills the buffer exactly also returns size - 2; reading it once
// more into a larger buffer costs nothing.
std::vector<std::string> ReadSectionNames(const std::string& path) {
    constexpr DWORD kMaxBuffer = 64u * 1024u * 1024u;
    std::vector<char> buffer;
    DWORD size = 4096;
    DWORD delivered = 0;
    for (;;) {
        buffer.assign(size, '\0');
        delivered = ::GetPrivateProfileSectionNamesA(buffer.data(), size, path.c_str());
        if (delivered + 2 < size || size >= kMaxBuffer) break;
        size *= 2;
    }
    if (delivered > size) delivered = size;

    // Each name ends with a NUL, the list with a second one.
    std::vector<std::string> names;
    std::string current;
    for (DWORD i = 0; i < delivered; ++i) {
        const char c = buffer[i];
        if (c != '\0') {
            current += c;
            continue;
        }
        names.push_back(current);
        current.clear();
        if (i + 1 >= delivered || buffer[i + 1] == '\0') return names;
    }
    if (!current.empty()) names.push_back(current);
    return names;
}

void LowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

void ReadPackageLedger(const std::string& path, std::vector<LedgerEntry>& entries) {
    for (std::string& name : ReadSectionNames(path)) {
        // Names are kept whole, however long: the lookup must use the name
        // exactly as the file has it, or the value is not found.
        char value[256] = {};
        ::GetPrivateProfileStringA(name.c_str(), "MD5", "", value, sizeof(value), path.c_str());
        LedgerEntry entry;
        entry.name = std::move(name);
        LowerAscii(entry.name);
        entry.md5 = value;
        entries.push_back(std::move(entry));
    }
}

void SelectPackages(const std::string& sections, const std::string& clientDir,
                    std::vector<std::string>& packages) {
    std::vector<LedgerEntry> entries;
    ReadPackageLedger(clientDir + "\\update.ini", entries);
    SelectFromLedger(sections, entries, packages);
}
