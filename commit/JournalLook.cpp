#include "commit/JournalLook.h"

#include "ledger/InstallNames.h"

JournalPresence JournalPresenceOf(DWORD dwAttributes, DWORD dwError) {
    if (dwAttributes != INVALID_FILE_ATTRIBUTES) return JournalPresence::kPresent;
    // A missing folder on the way (ERROR_PATH_NOT_FOUND) holds no journal either.
    if (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND) return JournalPresence::kAbsent;
    return JournalPresence::kCannotTell;
}

JournalLook LookForJournal(const ClientFolder& folder) {
    JournalLook look;
    const DWORD dwAttributes = ::GetFileAttributesW(folder.Own(kJournalFileName).c_str());
    // Read at once: nothing may run between the call and its error.
    const DWORD dwError = dwAttributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
    look.presence = JournalPresenceOf(dwAttributes, dwError);
    if (look.presence == JournalPresence::kCannotTell) look.dwError = dwError;
    return look;
}
