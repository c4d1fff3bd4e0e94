#include "commit/JournalFile.h"

#include <string>

#include "BuildConfig.h"
#include "base/FileOps.h"
#include "base/Handles.h"
#include "commit/JournalLook.h"
#include "ledger/InstallNames.h"

namespace {

// A journal held by another process: the only reason to leave it for a
// later run rather than take it for damaged.
bool IsInUse(DWORD dwError) { return dwError == ERROR_SHARING_VIOLATION || dwError == ERROR_LOCK_VIOLATION; }

}  // namespace

uint64_t MaxJournalBytes() {
    return JournalByteCap(build_config::kMaxPackageEntries, build_config::kMaxEntryNameBytes);
}

bool WriteInstallJournal(const ClientFolder& folder, const InstallJournal& journal) {
    const std::string text = FormatJournal(journal);
    if (text.size() > MaxJournalBytes()) return false;
    // The write's own error decides a retry, not that of removing its
    // temporary file after it.
    return static_cast<bool>(RetryWhileBusy(
        [&] { return WriteFileWhole(folder.Own(kJournalFileName), folder.Own(kJournalTempFileName), text); }));
}

JournalState ReadInstallJournal(const ClientFolder& folder, InstallJournal& journal, DWORD* pdwError) {
    const std::wstring path = folder.Own(kJournalFileName);
    // Only "not there" means no journal (JournalLook.h); a look that fails
    // otherwise goes on to the read, whose failure keeps the journal.
    if (LookForJournal(folder).presence == JournalPresence::kAbsent) return JournalState::kNone;
    // Shared for reading only: a journal another process writes is in use.
    // Only that waits for a later run, after a short wait here; any other
    // failure to read it is damage, and it is set aside.
    UniqueHandle file;
    const StepResult opened = RetryWhileBusy([&] {
        file = UniqueHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        return file ? StepResult::Done() : StepResult::FailedNow();
    });
    if (!file) {
        const DWORD dwOpenError = opened.dwError;
        // Gone since the look (the run that wrote it finished it): by the
        // same rule, there is no journal.
        if (JournalPresenceOf(INVALID_FILE_ATTRIBUTES, dwOpenError) == JournalPresence::kAbsent)
            return JournalState::kNone;
        if (pdwError) *pdwError = dwOpenError;
        return IsInUse(dwOpenError) ? JournalState::kUnreadable : JournalState::kDamaged;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        if (pdwError) *pdwError = ::GetLastError();
        return JournalState::kDamaged;
    }
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > MaxJournalBytes()) return JournalState::kDamaged;
    std::string text(static_cast<size_t>(size.QuadPart), '\0');
    size_t nDone = 0;
    while (nDone < text.size()) {
        constexpr size_t kReadChunk = 1 << 20;
        const size_t nLeft = text.size() - nDone;
        DWORD dwRead = 0;
        if (!::ReadFile(file.Get(), &text[nDone], static_cast<DWORD>(nLeft < kReadChunk ? nLeft : kReadChunk),
                        &dwRead, nullptr) ||
            dwRead == 0) {
            // A lock on a byte range reads as a lock violation: in use.
            const DWORD dwError = ::GetLastError();
            if (pdwError) *pdwError = dwError;
            return IsInUse(dwError) ? JournalState::kUnreadable : JournalState::kDamaged;
        }
        nDone += dwRead;
    }
    return ParseJournal(text, journal) ? JournalState::kWhole : JournalState::kDamaged;
}
