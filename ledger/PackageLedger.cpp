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
StepResult TouchWriteTime(const std::wstring& path) {
    UniqueHandle file(
        ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return StepResult::FailedNow();
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // Taken before the handle's owner closes it.
    return ::SetFileTime(file.Get(), nullptr, nullptr, &now) ? StepResult::Done() : StepResult::FailedNow();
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

// The copy removed after a failure, whose error the caller holds already.
void RemoveLedgerCopy(const std::wstring& copy) {
    MakeReplaceable(copy);
    ::DeleteFileW(copy.c_str());
}

// The copy, there already, made writable, fresh in time, given the entry
// and flushed to disk.
StepResult WriteLedgerCopy(const std::wstring& copy, const std::wstring& copyPlain, const std::string& section,
                           const std::string& digest) {
    // The copy takes the ledger's attributes and time.
    if (!MakeReplaceable(copy)) return StepResult::FailedNow();
    if (const StepResult touched = TouchWriteTime(copy); !touched) return touched;
    if (!::WritePrivateProfileStringW(AnsiToWide(section).c_str(), kDigestKey, AnsiToWide(digest).c_str(),
                                      copyPlain.c_str())) {
        return StepResult::FailedNow();
    }
    return FlushFileToDisk(copy);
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

StepResult PrepareLedgerCopy(const std::wstring& clientDir, const std::string& section, const std::string& digest) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return StepResult::Failed(ERROR_BAD_PATHNAME);
    const std::wstring ledger = folder + L"\\" + Utf8ToWide(kLedgerFileName);
    const std::wstring copy = folder + L"\\" + Utf8ToWide(kLedgerCopyFileName);
    // The profile functions take the plain path; the ledger sits at the
    // client folder's root.
    const std::wstring copyPlain = clientDir + L"\\" + Utf8ToWide(kLedgerCopyFileName);

    if (!MakeReplaceable(copy)) return StepResult::FailedNow();
    if (!::DeleteFileW(copy.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return StepResult::FailedNow();
    if (!MakeReplaceable(ledger)) return StepResult::FailedNow();
    if (::GetFileAttributesW(ledger.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!::CopyFileW(ledger.c_str(), copy.c_str(), TRUE)) return StepResult::FailedNow();
    } else {
        // An empty file rather than none: Wine's profile functions serve a
        // cached copy of a file that does not exist yet. Having no byte-order
        // mark, it is written in the ANSI code page, like the ledger.
        UniqueHandle created(
            ::CreateFileW(copy.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!created) return StepResult::FailedNow();
    }
    // From here on every failure removes the copy again, its own error kept.
    const StepResult written = WriteLedgerCopy(copy, copyPlain, section, digest);
    if (!written) RemoveLedgerCopy(copy);
    return written;
}

StepResult ReplaceLedgerWithCopy(const std::wstring& clientDir) {
    const std::wstring folder = LongFullPath(clientDir);
    if (folder.empty()) return StepResult::Failed(ERROR_BAD_PATHNAME);
    const std::wstring ledger = folder + L"\\" + Utf8ToWide(kLedgerFileName);
    const std::wstring copy = folder + L"\\" + Utf8ToWide(kLedgerCopyFileName);
    // Made writable again: a program may have set the attribute since.
    if (!MakeReplaceable(ledger) ||
        !::MoveFileExW(copy.c_str(), ledger.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return StepResult::FailedNow();
    }
    return StepResult::Done();
}

StepResult WriteLedgerEntry(const std::wstring& clientDir, const std::string& section, const std::string& digest) {
    if (const StepResult prepared = PrepareLedgerCopy(clientDir, section, digest); !prepared) return prepared;
    const StepResult replaced = ReplaceLedgerWithCopy(clientDir);
    if (replaced) return replaced;
    const std::wstring folder = LongFullPath(clientDir);
    if (!folder.empty()) RemoveLedgerCopy(folder + L"\\" + Utf8ToWide(kLedgerCopyFileName));
    return replaced;
}
