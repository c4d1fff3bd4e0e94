#include "app/UpdateContext.h"

#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <new>

#include "BuildConfig.h"
#include "app/ContextPaths.h"
#include "app/DownloadStage.h"
#include "base/Charset.h"
#include "app/FolderLock.h"
#include "base/KnownFolders.h"
#include "base/LongPath.h"
#include "base/ModulePath.h"
#include "base/RunLog.h"
#include "client/ClientLaunch.h"
#include "client/ClientProcess.h"
#include "commit/InstallRecovery.h"
#include "app/PackagePipeline.h"
#include "fetch/PartialStore.h"
#include "check/Credentials.h"
#include "ledger/InstallNames.h"
#include "net/HttpClient.h"
#include "ledger/PackageNames.h"
#include "check/UpdateCheck.h"
#include "ui/DownLoadWnd.h"

std::wstring MutexNameOfClientPath(const std::wstring& clientExe) {
    std::string ansi;
    if (AnsiSpells(clientExe, &ansi)) {
        ansi.erase(std::remove(ansi.begin(), ansi.end(), '\\'), ansi.end());
        return CodePageToWide(CP_ACP, ansi);
    }
    std::wstring name = clientExe;
    name.erase(std::remove(name.begin(), name.end(), L'\\'), name.end());
    return name;
}

// The fields start from their initial values in the class definition.
CUpdateContext::CUpdateContext() { InitPaths(); }

// The mutex handle closes with m_hMutex, which ends the single-instance lock.
CUpdateContext::~CUpdateContext() = default;

void CUpdateContext::InitPaths() {
    // Failures are not checked: an unknown folder gives an empty updater
    // folder or a client folder at the root of the current drive.
    m_strUpdaterDir = ModuleFolder();

    m_strClientDir = KnownFolderPath(FOLDERID_RoamingAppData) + L"\\" + Utf8ToWide(build_config::kProductName) +
                     L"_" + Utf8ToWide(build_config::kEditionId);

    // Only the last level is created; a failure shows up in later steps.
    const DWORD attributes = ::GetFileAttributesW(m_strClientDir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        ::CreateDirectoryW(m_strClientDir.c_str(), nullptr);

    m_strClientExe = m_strClientDir + L"\\" + Utf8ToWide(build_config::kProductName) + L".exe";
    runlog::Printf("client folder %s, updater folder %s", WideToUtf8(m_strClientDir).c_str(),
                   WideToUtf8(m_strUpdaterDir).c_str());
    m_strPartialDir = PreparePartialFolder();
}

bool CUpdateContext::AcquireSingleInstance() {
    const std::wstring name = MutexNameOfClientPath(m_strClientExe);
    m_hMutex.Reset(::CreateMutexW(nullptr, FALSE, name.c_str()));
    const DWORD error = ::GetLastError();
    // An existing mutex means another updater. So does one that exists but
    // cannot be opened: an elevated updater, or another program, made it
    // with a security descriptor that keeps this one out. A mutex that
    // cannot be created for any other reason lets the run go on without it.
    if (error == ERROR_ALREADY_EXISTS) {
        runlog::Write("lock refused: another updater runs for this client");
        return false;
    }
    if (!m_hMutex && error == ERROR_ACCESS_DENIED) {
        runlog::Printf("lock refused: the single-instance lock exists but cannot be opened (error %lu); another "
                       "updater holds it",
                       error);
        return false;
    }
    if (!m_hMutex) runlog::Printf("lock not created (error %lu), going on without it", error);
    if (!TakeFolderLocks()) return false;
    if (m_hMutex) runlog::Write("lock taken");
    runlog::AllowRotation();
    return true;
}

bool CUpdateContext::TakeFolderLocks() {
    // The mutex is per session: a second session of the same user, or a
    // second machine on a roaming or shared profile, meets the folders'
    // own lock files instead.
    struct Guarded {
        const char* lpWhat;
        std::wstring folder;
        UniqueHandle* pLock;
    };
    const Guarded guarded[] = {{"the client folder", m_strClientDir, &m_hFolderLock},
                               {"the partial downloads folder", m_strPartialDir, &m_hPartialLock}};
    for (const Guarded& g : guarded) {
        if (g.folder.empty()) continue;  // no partial downloads are kept this run
        DWORD dwError = ERROR_SUCCESS;
        switch (TakeFolderLock(LongFullPath(g.folder + L"\\" + Utf8ToWide(kFolderLockFileName)), *g.pLock, dwError)) {
        case FolderLockResult::kTaken:
            break;
        case FolderLockResult::kHeld:
            runlog::Printf("lock refused: %s in %s is held by another process (Win32 error %lu)", kFolderLockFileName,
                           g.lpWhat, static_cast<unsigned long>(dwError));
            return false;
        case FolderLockResult::kUnavailable:
            runlog::Printf("%s in %s not made (Win32 error %lu), going on without it", kFolderLockFileName, g.lpWhat,
                           static_cast<unsigned long>(dwError));
            break;
        }
    }
    return true;
}

CUpdateContext::Recovery CUpdateContext::RecoverInterruptedInstall() {
    const RecoveryOutcome outcome = RecoverInstallLeftovers(m_strClientDir, [&] { return IsClientRunning(); });
    m_bFolderMixed = outcome.bMixed;
    switch (outcome.result) {
    case RecoveryResult::kClientRunning:
        return Recovery::kClientRunning;
    case RecoveryResult::kWaiting:
        runlog::Write("an interrupted installation waits to be resolved (see above): the update check is made, "
                      "but nothing is installed in this run");
        return Recovery::kUnfinished;
    case RecoveryResult::kClean:
    case RecoveryResult::kRolledForward:
    case RecoveryResult::kRolledBack:
        break;
    }
    return Recovery::kReady;
}

bool CUpdateContext::IsClientRunning() const { return IsClientProcessRunning(m_strClientExe); }

std::string ReadClientVersion(const std::wstring& path) {
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    if (size == 0) return kUnknownClientVersion;

    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (!buffer || !::GetFileVersionInfoW(path.c_str(), 0, size, buffer.get())) return kUnknownClientVersion;

    // Only the Chinese (PRC) Unicode string table counts; any other language
    // or code page reads as an unknown version. The text is kept in the ANSI
    // code page, as the request and the user agent carry it.
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(buffer.get(), L"\\StringFileInfo\\080404b0\\ProductVersion", &value, &length) ||
        value == nullptr)
        return kUnknownClientVersion;
    return WideToAnsi(std::wstring(static_cast<const wchar_t*>(value)));
}

bool CUpdateContext::CheckForUpdate(int* pnError) {
    m_strCurVersion = ReadClientVersion(m_strClientExe);
    runlog::Printf("installed client version %s", m_strCurVersion.c_str());

    // The service's clock wins whenever it answers; otherwise the local one stands.
    int64_t timestamp = LocalTimestamp();
    const ServerTime serverTime = FetchServerTime(m_strCurVersion, timestamp);
    UpdateResponse response;
    if (serverTime == ServerTime::kUnreachable) {
        // The same host would keep the user waiting as long again for the
        // same silence: the update request fails here, at once.
        runlog::Write("the service does not answer: no update request");
    } else {
        if (serverTime == ServerTime::kLocalClock) runlog::Write("server time unavailable, the local clock is used");
        const std::string params = UpdateParamText(ReadAppKey(m_strUpdaterDir), timestamp, m_strCurVersion);
        response = PostUpdateRequest(m_strCurVersion, SignedUpdateBody(params, ReadSignSecret(m_strUpdaterDir)));
    }

    // The answer's rules (which fields it may overwrite) live with the answer;
    // the context hands its fields over and takes them back.
    UpdateCheckState state{m_nStatus, m_strAskType, m_strAskTip, m_strLastVersion, std::move(m_vecPackages)};
    int error = kCheckErrorNone;
    const bool bFetch = ApplyUpdateResponse(state, m_strClientDir, response, &error);
    m_nStatus = state.nStatus;
    m_strAskType = std::move(state.strAskType);
    m_strAskTip = std::move(state.strAskTip);
    m_strLastVersion = std::move(state.strLastVersion);
    m_vecPackages = std::move(state.vecPackages);
    if (error != kCheckErrorNone && pnError != nullptr) *pnError = error;

    if (error == kCheckErrorRequestFailed) {
        runlog::Write("update check: the request failed");
    } else if (error == kCheckErrorUnusableAnswer) {
        runlog::Write("update check: the answer is unusable");
    } else {
        runlog::Printf("update check: ask type %s, latest version %s, %zu package(s) pending, status %d",
                       m_strAskType.c_str(), m_strLastVersion.c_str(), m_vecPackages.size(),
                       static_cast<int>(m_nStatus));
    }
    // Kept partial downloads of packages no longer pending go, and any past
    // the age limit; without a usable answer only the age counts.
    SweepPartials(m_strPartialDir, error == kCheckErrorNone ? &m_vecPackages : nullptr);
    return bFetch;
}

bool CUpdateContext::DownloadPackages(CDownLoadWnd* pWindow) {
    if (pWindow == nullptr || !::IsWindow(pWindow->GetHWND())) return false;
    if (m_vecPackages.empty()) return true;

    // One transfer object serves every package of the run.
    HttpClient client;
    ConfigurePackageClient(client, m_strCurVersion);
    RunPackagePipeline(client, pWindow, pWindow, m_vecPackages, m_strClientDir, m_strPartialDir, m_nMaxPackageBytes);
    return true;
}

bool CUpdateContext::LaunchClient() {
    DWORD dwError = ERROR_SUCCESS;
    // A missing or unstartable client is not reported to the user: the run
    // ends as after a launch.
    if (StartClient(m_strClientExe, LaunchCommandLine(TicketFolderField(m_strUpdaterDir)), dwError)) {
        runlog::Write("client started");
    } else {
        runlog::Printf("client not started: Win32 error %lu", static_cast<unsigned long>(dwError));
    }
    return true;
}
