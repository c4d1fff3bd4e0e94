// What an installation cannot place is set aside, never deleted: moved into
// one dated folder in the client folder, which the updater never removes.
// Support (or the user) may remove it once the client runs as it should.
#pragma once

#include <cstdint>
#include <string>

#include "base/StepResult.h"
#include "commit/ClientFolder.h"

class SetAsideFolder {
public:
    // lpPrefix: one of the reserved prefixes (InstallNames.h); lpLogPrefix
    // begins each run-log line ("recovery", "package").
    SetAsideFolder(const ClientFolder& folder, const char* lpPrefix, const char* lpLogPrefix);

    // Moves the file or folder at from to relative (UTF-8, "/" separated)
    // in the set-aside folder, which is made on first use, and logs it with
    // its size and lpWhy. Never replaces anything. Failed when it could not
    // be moved: it is then where it was.
    StepResult Keep(const std::wstring& from, const std::string& relative, const char* lpWhy);

    bool Used() const { return !m_name.empty(); }
    // The folder's name in the client folder ("~autoupdate.set-aside-20261216-141503").
    const std::string& Name() const { return m_name; }
    uint64_t Items() const { return m_nItems; }
    uint64_t Bytes() const { return m_nBytes; }

private:
    bool Create();

    const ClientFolder& m_folder;
    const char* m_lpPrefix;
    const char* m_lpLogPrefix;
    std::string m_name;
    std::wstring m_path;
    uint64_t m_nItems = 0;
    uint64_t m_nBytes = 0;
};
