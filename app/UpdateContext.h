// The state of one update run and its operations, each a short composition of
// what check/, fetch/, commit/ and client/ offer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "base/Handles.h"
#include "check/UpdateAnswer.h"

class CDownLoadWnd;

// What an unreadable or missing client executable reports as its version; a
// run that finds it installs without asking.
inline constexpr char kUnknownClientVersion[] = "1.101";

class CUpdateContext {
public:
    CUpdateContext();
    ~CUpdateContext();
    CUpdateContext(const CUpdateContext&) = delete;
    CUpdateContext& operator=(const CUpdateContext&) = delete;

    void InitPaths();
    // The single-instance mutex, then the lock files of the client folder and
    // of the partial downloads; false when another updater holds any of them.
    bool AcquireSingleInstance();
    // What the start of a run does with an installation an earlier run left
    // unfinished (after the lock, before the update check).
    enum class Recovery {
        kReady,          // go on with the update check
        kClientRunning,  // an installation waits to be resolved but the client runs: warn and end
        kUnfinished,     // a journal that cannot be read or finished now stays: the update check is made,
                         // but nothing is installed this run
    };
    Recovery RecoverInterruptedInstall();
    // Whether the client executable runs in this session (see IsClientProcessRunning).
    bool IsClientRunning() const;
    std::string GetAskTip() const { return m_strAskTip; }
    std::string GetCurVersion() const { return m_strCurVersion; }
    std::string GetLastVersion() const { return m_strLastVersion; }

    // The signed update check; true exactly when packages are to be fetched,
    // with *pnError set for a failed request or an unusable answer.
    bool CheckForUpdate(int* pnError);
    // Runs on the download thread: every package of m_vecPackages, reported
    // to the window. An installation left unfinished (its journal stays)
    // ends the loop: the next package would need the staging folder.
    bool DownloadPackages(CDownLoadWnd* pWindow);
    // Starts the client with its launch ticket; always true.
    bool LaunchClient();

    // The folders as Windows gives them, in Unicode, each made once here and
    // passed down; a code-page form is made only where a peer or a stored
    // file needs bytes (the ticket, the ledger's contents, the mutex name).
    std::wstring m_strUpdaterDir;
    std::wstring m_strClientDir;
    std::wstring m_strClientExe;
    // The kept partial downloads (PreparePartialFolder); empty: none are kept.
    std::wstring m_strPartialDir;
    std::string m_strCurVersion;
    int32_t m_nStatus = kStatusLaunch;
    std::string m_strLastVersion;
    std::string m_strAskType = kAskTypeNothing;
    std::string m_strAskTip;
    std::vector<std::string> m_vecPackages;
    // The largest package a download may bring (the build setting; tests set less).
    uint64_t m_nMaxPackageBytes = build_config::kMaxPackageBytes;
    UniqueHandle m_hMutex;
    // The lock files, held from the lock until the run ends (FolderLock.h).
    UniqueHandle m_hFolderLock;
    UniqueHandle m_hPartialLock;
    // Recovery left the client folder neither old nor new (InstallRecovery.h).
    bool m_bFolderMixed = false;

private:
    bool TakeFolderLocks();
};

// The product version in the 080404b0 string table of the file, or
// kUnknownClientVersion.
std::string ReadClientVersion(const std::wstring& path);
