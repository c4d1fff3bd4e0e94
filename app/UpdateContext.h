// The state of one update run; each subsystem implements its own operations.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/Handles.h"

class CDownLoadWnd;

class CUpdateContext {
public:
    CUpdateContext();
    ~CUpdateContext();
    CUpdateContext(const CUpdateContext&) = delete;
    CUpdateContext& operator=(const CUpdateContext&) = delete;

    // app/UpdateContext.cpp
    void InitPaths();
    bool AcquireSingleInstance();
    bool IsClientRunning(const std::string& name) const;
    std::string GetAskTip() const { return m_strAskTip; }
    std::string GetCurVersion() const { return m_strCurVersion; }
    std::string GetLastVersion() const { return m_strLastVersion; }

    // service/UpdateCheck.cpp
    bool CheckForUpdate(int* pnError);
    bool FetchServerTime(int64_t* pTs);
    static bool ReadCodeAndTs(const char* lpText, int64_t* pTs);
    bool ParseUpdateAnswer(const char* lpText);

    // install/PackageDownload.cpp
    bool DownloadPackages(CDownLoadWnd* pWindow);

    // install/ClientLaunch.cpp
    bool LaunchClient();

    std::string m_strUpdaterDir;
    std::string m_strClientDir;
    std::string m_strClientExe;
    std::string m_strCurVersion;
    int32_t m_nStatus = 4;
    std::string m_strLastVersion;
    std::string m_strAskType = "0";
    std::string m_strAskTip;
    std::vector<std::string> m_vecPackages;
    UniqueHandle m_hMutex;
};

// The product version in the 080404b0 string table of the file, or "1.101".
std::string ReadClientVersion(const std::string& path);
