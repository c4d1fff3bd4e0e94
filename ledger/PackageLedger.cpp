#include "ledger/PackageLedger.h"

#include <windows.h>

#include <vector>

#include "base/Charset.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "base/LongPath.h"

namespace {

constexpr wchar_t kDigestKey[] = L"MD5";
// The most the reader takes of the list of names or of one value.
constexpr DWORD kMaxProfileBuffer = 64u * 1024u * 1024u;
// The first buffer for one "MD5" value: an MD5 text and more.
constexpr DWORD kFirstValueBuffer = 256;

// A fresh write time, so that a profile cache keyed on the file's time (Wine
// keeps one) never takes the copy for the file it cached before.
bool TouchWriteTime(const std::wstring& path) {
    UniqueHandle file(
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return ::SetFileTime(file.Get(), nullptr, nullptr, &now) != FALSE;
}

// The section names of the INI file at path, in file order. The list is read
// whole: GetPrivateProfileSectionNamesW reports a list that does not fit by
// returning size - 2, so the buffer grows until the list comes back shorter.
// A list that fills the buffer exactly also returns size - 2; reading it once
// more into a larger buffer costs nothing. The names come back as the ANSI
// bytes the file holds.
std::vector<std::string> ReadSectionNames(const std::wstring& path) {
    std::vector<wchar_t> buffer;
    DWORD size = 4096;
    DWORD delivered = 0;
    for (;;) {
        buffer.assign(size, L'\0');
        delivered = ::GetPrivateProfileSectionNamesW(buffer.data(), size, path.c_str());
        if (delivered + 2 < size || size >= kMaxProfileBuffer) break;
        size *= 2;
    }
    if (delivered > size) delivered = size;

    // Each name ends with a NUL, the list with a second one.
    std::vector<std::string> names;
    std::wstring current;
    for (DWORD i = 0; i < delivered; ++i) {
        const wchar_t c = buffer[i];
        if (c != L'\0') {
            current += c;
            continue;
        }
        names.push_back(WideToAnsi(current));
        current.clear();
        if (i + 1 >= delivered || buffer[i + 1] == L'\0') return names;
    }
    if (!current.empty()) names.push_back(WideToAnsi(current));
    return names;
}

// The "MD5" value of a section, read whole: selection compares it with the
// file name's MD5 text for equality, so a value cut short would never match.
// A value that does not fit comes back as size - 1 characters.
std::string ReadDigestValue(const std::string& section, const std::wstring& path) {
    const std::wstring wideSection = AnsiToWide(section);
    std::vector<wchar_t> buffer;
    DWORD size = kFirstValueBuffer;
    DWORD delivered = 0;
    for (;;) {
        buffer.assign(size, L'\0');
        delivered = ::GetPrivateProfileStringW(wideSection.c_str(), kDigestKey, L"", buffer.data(), size, path.c_str());
        if (delivered + 1 < size || size >= kMaxProfileBuffer) break;
        size *= 2;
    }
    if (delivered >= size) delivered = size - 1;
    return WideToAnsi(std::wstring(buffer.data(), delivered));
}

// The copy removed after a failure, with the failure's error left for the caller.
void RemoveLedgerCopy(const std::wstring& copy) {
    const DWORD dwError = ::GetLastError();
    MakeReplaceable(copy);
    ::DeleteFileW(copy.c_str());
    ::SetLastError(dwError);
}

void LowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

void ReadPackageLedger(const std::wstring& path, std::vector<LedgerEntry>& entries) {
    for (std::string& name : ReadSectionNames(path)) {
        // Names are kept whole, however long: the lookup must use the name
        // exactly as the file has it, or the value is not found.
        LedgerEntry entry;
        entry.md5 = ReadDigestValue(name, path);
        entry.name = std::move(name);
        LowerAscii(entry.name);
        entries.push_back(std::move(entry));
    }
}

void SelectPackages(const std::string& sections, const std::wstring& clientDir, std::vector<std::string>& packages) {
    std::vector<LedgerEntry> entries;
    ReadPackageLedger(clientDir + L"\\" + Utf8ToWide(kLedgerFileName), entries);
    SelectFromLedger(sections, entries, packages);
}

bool LedgerHoldsPackage(const std::wstring& clientDir, const std::string& name, const std::string& digest) {
    std::vector<LedgerEntry> entries;
    ReadPackageLedger(clientDir + L"\\" + Utf8ToWide(kLedgerFileName), entries);
    return LedgerHoldsEntry(name, digest, entries);
}

bool LedgerCanBeRead(const std::wstring& clientDir) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return false;
    const std::wstring ledger = folder + L"\\" + Utf8ToWide(kLedgerFileName);
    return RetryWhileBusy([&] {
        UniqueHandle file(::CreateFileW(ledger.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        return file || ::GetLastError() == ERROR_FILE_NOT_FOUND;
    });
}

bool PrepareLedgerCopy(const std::wstring& clientDir, const std::string& section, const std::string& digest) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return false;
    const std::wstring ledger = folder + L"\\" + Utf8ToWide(kLedgerFileName);
    const std::wstring copy = folder + L"\\" + Utf8ToWide(kLedgerCopyFileName);
    // The profile functions take the plain path; the ledger sits at the
    // client folder's root.
    const std::wstring copyPlain = clientDir + L"\\" + Utf8ToWide(kLedgerCopyFileName);

    if (!MakeReplaceable(copy)) return false;
    if (!::DeleteFileW(copy.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    if (!MakeReplaceable(ledger)) return false;
    bool bCopied = false;
    if (::GetFileAttributesW(ledger.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!::CopyFileW(ledger.c_str(), copy.c_str(), TRUE)) return false;
        // The copy takes the ledger's attributes and time.
        bCopied = MakeReplaceable(copy);
    } else {
        // An empty file rather than none: Wine's profile functions serve a
        // cached copy of a file that does not exist yet. Having no byte-order
        // mark, it is written in the ANSI code page, like the ledger.
        UniqueHandle created(
            ::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!created) return false;
        bCopied = true;
    }
    // From here on every failure removes the copy again, its own error kept.
    const bool bWritten =
        bCopied && TouchWriteTime(copy) &&
        ::WritePrivateProfileStringW(AnsiToWide(section).c_str(), kDigestKey, AnsiToWide(digest).c_str(),
                                     copyPlain.c_str()) &&
        FlushFileToDisk(copy);
    if (!bWritten) RemoveLedgerCopy(copy);
    return bWritten;
}

bool ReplaceLedgerWithCopy(const std::wstring& clientDir) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return false;
    const std::wstring ledger = folder + L"\\" + Utf8ToWide(kLedgerFileName);
    const std::wstring copy = folder + L"\\" + Utf8ToWide(kLedgerCopyFileName);
    // Made writable again: a program may have set the attribute since.
    return MakeReplaceable(ledger) &&
           ::MoveFileExW(copy.c_str(), ledger.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool WriteLedgerEntry(const std::wstring& clientDir, const std::string& section, const std::string& digest) {
    if (!PrepareLedgerCopy(clientDir, section, digest)) return false;
    if (ReplaceLedgerWithCopy(clientDir)) return true;
    const DWORD dwError = ::GetLastError();
    const std::wstring folder = LongFullPath(clientDir);
    if (!folder.empty()) RemoveLedgerCopy(folder + L"\\" + Utf8ToWide(kLedgerCopyFileName));
    ::SetLastError(dwError);
    return false;
}
