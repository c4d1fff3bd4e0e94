// Name rules of the update context and the launch ticket.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/ContextPaths.h"
#include "base/Charset.h"
#include "client/ClientLaunch.h"

TEST(ContextNames, MutexNameIsTheClientPathWithoutBackslashes) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Users\\u1\\AppData\\Roaming\\Corvalindeth_KbMarovistEdition7\\Corvalindeth.exe",
         L"C:Usersu1AppDataRoamingCorvalindeth_KbMarovistEdition7Corvalindeth.exe"},
        // A one-letter user folder puts two backslashes close together.
        {L"C:\\Users\\a\\AppData\\Roaming\\Corvalindeth_KbMarovistEdition7\\Corvalindeth.exe",
         L"C:UsersaAppDataRoamingCorvalindeth_KbMarovistEdition7Corvalindeth.exe"},
        {L"C:\\\\x\\\\\\y.exe", L"C:xy.exe"},
        {L"\\\\server\\share\\Client.EXE", L"servershareClient.EXE"},
        {L"no-backslash", L"no-backslash"},
        {L"", L""},
        // Names the test's code page may not spell. Where one cannot, the
        // name is the Unicode path; GBK spells 张伟 without a backslash byte.
        // So every code page gives these names.
        {L"C:\\users\\\u5f20\u4f1f\\AppData\\C.exe", L"C:users\u5f20\u4f1fAppDataC.exe"},
        {L"C:\\users\\Nguy\u1ec5n\\C.exe", L"C:usersNguy\u1ec5nC.exe"},
    };
    for (const auto& c : cases) {
        const std::wstring name = MutexNameOfClientPath(c.path);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(name.find(L'\\'), std::wstring::npos);
    }
}

TEST(ClientLaunch, HostOfUrlStripsTheSchemeAndTheLastSlashOn) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://update.example.com", "update.example.com"},
        {"https://update.example.com/", "update.example.com"},
        {"http://update.example.com", "update.example.com"},
        {"https://localhost:18443", "localhost:18443"},
        {"http://10.0.0.1:8080/", "10.0.0.1:8080"},
        {"https://h.example/x/y", "h.example/x"},
        // Only a leading scheme counts: "https" inside an http host stays.
        {"http://https.example.com", "https.example.com"},
        {"http://mirror.example/https/", "mirror.example/https"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostOfUrl(c.url), c.host) << c.url;
}

TEST(ClientLaunch, PlainTicketJoinsTheFourFieldsWithBars) {
    EXPECT_EQ(BuildPlainTicket("C:\\Program Files\\Kb", "KbMarovistEdition7", "https://svc.example:8443/",
                               "http://portal.example"),
              "C:\\Program Files\\Kb|KbMarovistEdition7|svc.example:8443|portal.example");
    // Empty fields keep their places.
    EXPECT_EQ(BuildPlainTicket("", "E", "https://", "https://p/"), "|E||p");
}

// U+1E9E and U+1F600 are in no ANSI code page: a best-fit "SS" or a "?" is
// no spelling.
TEST(Charset, AnsiSpellsOnlyWhatReadsBackTheSame) {
    std::string bytes;
    EXPECT_TRUE(AnsiSpells(L"C:\\users\\u1\\AppData", &bytes));
    EXPECT_EQ(bytes, "C:\\users\\u1\\AppData");
    EXPECT_TRUE(AnsiSpells(L""));
    EXPECT_FALSE(AnsiSpells(L"C:\\users\\\u1e9e"));
    EXPECT_FALSE(AnsiSpells(L"C:\\users\\\U0001F600"));
}

TEST(ClientLaunch, TicketFolderIsTheAnsiPathOrItsPlainShortForm) {
    EXPECT_EQ(TicketFolderField(L"C:\\autoupdate"), "C:\\autoupdate");
    EXPECT_EQ(TicketFolderField(L""), "");

    // A folder no code page spells gets its short form, plain ASCII, which
    // names the same folder.
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring folder = std::wstring(temp) + L"ticket-\u1e9e-\U0001F600";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::string field = TicketFolderField(folder);
    EXPECT_FALSE(field.empty());
    for (unsigned char c : field) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << field;
    const std::wstring wideField(field.begin(), field.end());
    wchar_t longForm[MAX_PATH + 1] = {};
    EXPECT_GT(::GetLongPathNameW(wideField.c_str(), longForm, MAX_PATH), 0u) << field;
    wchar_t expected[MAX_PATH + 1] = {};
    ASSERT_GT(::GetLongPathNameW(folder.c_str(), expected, MAX_PATH), 0u);
    EXPECT_EQ(std::wstring(longForm), std::wstring(expected)) << field;
    ::RemoveDirectoryW(folder.c_str());
}
