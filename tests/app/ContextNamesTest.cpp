// Name rules of the update context and the launch ticket.
#include <gtest/gtest.h>

#include <string>

#include "app/ContextPaths.h"
#include "client/ClientLaunch.h"

TEST(ContextNames, MutexNameIsTheClientPathWithoutBackslashes) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Users\\u1\\AppData\\Roaming\\Corvalindeth_KbMarovistEdition7\\Corvalindeth.exe",
         "C:Usersu1AppDataRoamingCorvalindeth_KbMarovistEdition7Corvalindeth.exe"},
        // A one-letter user folder puts two backslashes close together.
        {"C:\\Users\\a\\AppData\\Roaming\\Corvalindeth_KbMarovistEdition7\\Corvalindeth.exe",
         "C:UsersaAppDataRoamingCorvalindeth_KbMarovistEdition7Corvalindeth.exe"},
        {"C:\\\\x\\\\\\y.exe", "C:xy.exe"},
        {"\\\\server\\share\\Client.EXE", "servershareClient.EXE"},
        {"no-backslash", "no-backslash"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const std::string name = MutexNameOfClientPath(c.path);
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(name.find('\\'), std::string::npos) << c.path;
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
