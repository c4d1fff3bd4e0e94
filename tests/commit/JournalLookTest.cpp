// Whether a client folder holds an install journal: only "not found" says
// none; a look that fails otherwise cannot tell, and then the staging folder
// stays and no package is staged over it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "base/Charset.h"
#include "commit/ClientFolder.h"
#include "commit/JournalLook.h"
#include "commit/StagedCommit.h"
#include "ledger/InstallNames.h"

namespace {

struct PresenceCase {
    DWORD dwAttributes;
    DWORD dwError;
    JournalPresence presence;
};

TEST(JournalLook, OnlyNotFoundMeansNoJournal) {
    const PresenceCase cases[] = {
        {FILE_ATTRIBUTE_NORMAL, ERROR_SUCCESS, JournalPresence::kPresent},
        {FILE_ATTRIBUTE_ARCHIVE, ERROR_ACCESS_DENIED, JournalPresence::kPresent},  // a stale error counts for nothing
        {FILE_ATTRIBUTE_DIRECTORY, ERROR_SUCCESS, JournalPresence::kPresent},
        {INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND, JournalPresence::kAbsent},
        {INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND, JournalPresence::kAbsent},
        {INVALID_FILE_ATTRIBUTES, ERROR_ACCESS_DENIED, JournalPresence::kCannotTell},
        {INVALID_FILE_ATTRIBUTES, ERROR_SHARING_VIOLATION, JournalPresence::kCannotTell},
        {INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME, JournalPresence::kCannotTell},
        {INVALID_FILE_ATTRIBUTES, ERROR_BAD_NETPATH, JournalPresence::kCannotTell},
        {INVALID_FILE_ATTRIBUTES, ERROR_NOT_READY, JournalPresence::kCannotTell},
        {INVALID_FILE_ATTRIBUTES, ERROR_SUCCESS, JournalPresence::kCannotTell},
    };
    for (const PresenceCase& c : cases) {
        EXPECT_EQ(JournalPresenceOf(c.dwAttributes, c.dwError), c.presence)
            << "attributes " << c.dwAttributes << ", error " << c.dwError;
    }
}

std::wstring TempFolder(const wchar_t* lpName) {
    wchar_t szTemp[MAX_PATH];
    const DWORD nLength = ::GetTempPathW(MAX_PATH, szTemp);
    EXPECT_GT(nLength, 0u);
    return std::wstring(szTemp, nLength) + lpName;
}

bool WriteEmptyFile(const std::wstring& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

TEST(JournalLook, RealLooksSayAbsentPresentOrCannotTell) {
    const std::wstring dir = TempFolder(L"journal-look");
    ::CreateDirectoryW(dir.c_str(), nullptr);
    const ClientFolder folder = ClientFolder::From(dir);
    ASSERT_TRUE(folder.IsValid());
    const std::wstring journal = folder.Own(kJournalFileName);
    ::DeleteFileW(journal.c_str());
    EXPECT_EQ(LookForJournal(folder).presence, JournalPresence::kAbsent);

    // The staging folder goes only when the look says "not found".
    ASSERT_TRUE(::CreateDirectoryW(folder.Staging().c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(WriteEmptyFile(journal));
    EXPECT_EQ(LookForJournal(folder).presence, JournalPresence::kPresent);
    EXPECT_FALSE(FolderTakesPackage(folder));
    DiscardStaging(folder);
    EXPECT_NE(::GetFileAttributesW(folder.Staging().c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(::DeleteFileW(journal.c_str()));
    EXPECT_TRUE(FolderTakesPackage(folder));
    DiscardStaging(folder);
    EXPECT_EQ(::GetFileAttributesW(folder.Staging().c_str()), INVALID_FILE_ATTRIBUTES);

    // A client folder whose name Windows refuses to look into: the look fails
    // with an error that is no "not found", so nothing can be told.
    const ClientFolder refused = ClientFolder::From(dir + L"\\what?*");
    ASSERT_TRUE(refused.IsValid());
    const JournalLook look = LookForJournal(refused);
    EXPECT_EQ(look.presence, JournalPresence::kCannotTell) << "error " << look.dwError;
    EXPECT_NE(look.dwError, static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(FolderTakesPackage(refused));
    ::RemoveDirectoryW(dir.c_str());
}

}  // namespace
