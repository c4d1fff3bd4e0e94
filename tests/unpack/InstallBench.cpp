// Measuring tool of scripts/bench.sh. One command per run; prints key=value.
//   download <url> <file>       the package transfer as the download stage
//                               makes it, reporting to the progress window
//   download-bare <url> <file>  the same transfer with no progress receiver
//   download-kept <url> <file>  the transfer of a package whose download is
//                               kept between runs (its partial file beside
//                               <file>), as the download stage makes it: over
//                               parallel ranges where the server allows them
//                               and its first stream is slow;
//                               reporting to the progress window
//   download-signed <url> <file>, download-kept-signed <url> <file>
//                               the same as download and download-kept with
//                               the signature's digest taken beside the MD5
//                               and the package checked against the first
//                               test package key, as a build with keys does
//   install <url> <folder>      the whole download stage (window, download
//                               thread, unpack, ledger) with peak memory
//   reports <seconds> <bytes/s> the progress window fed reports as the
//                               download path makes them, without a transfer:
//                               the window thread's CPU time per second
//   extract <archive> <folder>  InstallPackage alone: staged (each staged file
//                               flushed), journal, moves, clean-up
//   extract-noflush <archive> <folder>  the same without flushing staged files
//   phases <archive> <folder>   the same, flushed, timed step by step
//   phases-noflush <archive> <folder>  the same without flushing staged files
#include <windows.h>
#include <psapi.h>

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <string>

#include "BuildConfig.h"
#include "app/DownloadStage.h"
#include "app/UpdateContext.h"
#include "app/PackagePipeline.h"
#include "fetch/PackageFetch.h"
#include "fetch/SignatureTap.h"
#include "base/Charset.h"
#include "base/LongPath.h"
#include "commit/ClientFolder.h"
#include "commit/PackageCommit.h"
#include "commit/TargetCheck.h"
#include "app/PackageInstall.h"
#include "unpack/PackageStage.h"
#include "net/HttpClient.h"
#include "ledger/PackageLedger.h"
#include "base/Handles.h"
#include "toolkit/PaintManager.h"
#include "ui/DownLoadWnd.h"
#include "ui/Messages.h"
#include "ui/SkinResource.h"

namespace {

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return t;
}

double Ticks(const FILETIME& ft) {
    return static_cast<double>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

unsigned long long FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

PROCESS_MEMORY_COUNTERS_EX Memory() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof(counters));
    return counters;
}

double ThreadCpu(HANDLE hThread) {
    FILETIME ftCreated, ftExited, ftKernel, ftUser;
    if (!::GetThreadTimes(hThread, &ftCreated, &ftExited, &ftKernel, &ftUser)) return 0;
    return (Ticks(ftKernel) + Ticks(ftUser)) / 1e7;
}

// A real handle of the calling thread, for another thread to read its times.
UniqueHandle CurrentThreadHandle() {
    HANDLE hSelf = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &hSelf,
                      THREAD_QUERY_INFORMATION, FALSE, 0);
    return UniqueHandle(hSelf);
}

struct TransferJob {
    CDownLoadWnd* pWindow = nullptr;
    HANDLE hWindowThread = nullptr;  // to read its CPU time around the transfer
    double dWindowTransferCpu = 0;   // what the window thread spent while it ran
    std::string url;
    std::string path;
    bool bKept = false;  // through the partial store, as a package whose name carries its digest
    bool bSigned = false;  // the signature's digest and check as well
    std::string signature;  // the check's verdict
    bool bOk = false;
    double dSeconds = 0;
    double dThreadCpu = 0;  // user and kernel time of the transfer's thread
    std::string md5;
};

DWORD WINAPI TransferThreadProc(LPVOID lpJob) {
    TransferJob* pJob = static_cast<TransferJob*>(lpJob);
    {
        HttpClient client;
        ConfigurePackageClient(client, "3.2.1");
        CSignatureTap tap;
        const double dWindowBefore = pJob->hWindowThread ? ThreadCpu(pJob->hWindowThread) : 0;
        const LARGE_INTEGER start = Now();
        if (pJob->bKept) {
            // The partial folder is the output's folder, the part its file.
            const std::wstring path = AnsiToWide(pJob->path);
            const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
            FetchTarget target;
            target.url = pJob->url;
            target.logUrl = pJob->url;
            target.paths = PartialPathsFor(folder, pJob->url);
            target.bCheckable = true;
            target.clientDir = folder;
            target.downloadDir = folder;
            target.nMaxPackageBytes = UINT64_MAX / 2;
            PackageFetch fetch;
            fetch.partialDir = folder;
            fetch.pProgress = pJob->pWindow;
            target.pTap = pJob->bSigned ? &tap : nullptr;
            const FetchOutcome outcome = FetchPackage(client, target, fetch);
            pJob->bOk = outcome.result == FetchResult::kFetched;
            pJob->md5 = outcome.md5;
            ::DeleteFileW(target.paths.record.c_str());
            ::DeleteFileW(path.c_str());
            pJob->bOk = pJob->bOk && ::MoveFileW(target.paths.part.c_str(), path.c_str());
        } else {
            TransferOptions options;
            options.pProgress = pJob->pWindow;
            options.pTap = pJob->bSigned ? &tap : nullptr;
            const TransferResult result = client.DownloadFile(pJob->url.c_str(), AnsiToWide(pJob->path).c_str(), options);
            pJob->bOk = result.bOk;
            pJob->md5 = result.md5;
        }
        if (pJob->bSigned) {
            // The first test package key (tests/lib/package_signing.py), which
            // signs the bench's package.
            Ed25519PublicKey key{};
            ParsePublicKeyHex("366b7c926757f0ce2bd4047c4961cda930b7011c904c23df6d94f1942441390e", key);
            const SignatureCheck check = tap.Check("big", {key});
            pJob->signature = DescribeSignatureCheck(check);
            pJob->bOk = pJob->bOk && check.verdict == SignatureVerdict::kValid;
        }
        pJob->dSeconds = Seconds(start, Now());
        // The window's creation and first frame are left out: they cost the
        // same for any size, and this counts what the reports cost.
        if (pJob->hWindowThread) {
            pJob->dWindowTransferCpu = ThreadCpu(pJob->hWindowThread) - dWindowBefore;
        }
        FILETIME ftCreated, ftExited, ftKernel, ftUser;
        ::GetThreadTimes(::GetCurrentThread(), &ftCreated, &ftExited, &ftKernel, &ftUser);
        pJob->dThreadCpu = (Ticks(ftKernel) + Ticks(ftUser)) / 1e7;
    }
    if (pJob->pWindow) pJob->pWindow->PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

int RunDownload(const std::string& url, const std::string& path, bool bWindow, bool bKept = false,
                bool bSigned = false) {
    TransferJob job;
    job.bSigned = bSigned;
    double dWindowCpu = 0;
    job.url = url;
    job.path = path;
    job.bKept = bKept;
    if (bWindow) {
        CDownLoadWnd window;
        window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
        window.m_nPackageCount = 1;
        job.pWindow = &window;
        UniqueHandle self = CurrentThreadHandle();
        job.hWindowThread = self.Get();
        UniqueHandle thread(::CreateThread(nullptr, 0, TransferThreadProc, &job, 0, nullptr));
        window.ShowModal();
        ::WaitForSingleObject(thread.Get(), INFINITE);
        // What the window's own thread spent on showing the reports.
        FILETIME ftCreated, ftExited, ftKernel, ftUser;
        ::GetThreadTimes(::GetCurrentThread(), &ftCreated, &ftExited, &ftKernel, &ftUser);
        dWindowCpu = (Ticks(ftKernel) + Ticks(ftUser)) / 1e7;
    } else {
        TransferThreadProc(&job);
    }
    std::printf("ok=%d seconds=%.3f bytes=%llu window_cpu=%.2f window_transfer_cpu=%.3f thread_cpu=%.2f md5=%s "
                "signature=%s\n",
                job.bOk ? 1 : 0, job.dSeconds, FileSize(path), dWindowCpu, job.dWindowTransferCpu, job.dThreadCpu,
                job.md5.c_str(), job.bSigned ? job.signature.c_str() : "-");
    return job.bOk ? 0 : 1;
}

// The download path's reports, without a download: what the window thread
// spends per second of showing progress, over long enough a time that
// GetThreadTimes' ticks (10 ms under Wine) do not matter.
struct ReportFeed {
    CDownLoadWnd* pWindow = nullptr;
    HANDLE hWindowThread = nullptr;
    double dSeconds = 0;
    double dBytesPerSecond = 0;
    double dWindowCpu = 0;
    int nReports = 0;
};

DWORD WINAPI ReportFeedProc(LPVOID lpFeed) {
    ReportFeed* pFeed = static_cast<ReportFeed*>(lpFeed);
    // As often as the download path lets reports through.
    constexpr DWORD kIntervalMs = 50;
    const double dTotal = pFeed->dSeconds * pFeed->dBytesPerSecond;
    const double dBefore = ThreadCpu(pFeed->hWindowThread);
    const LARGE_INTEGER start = Now();
    for (;;) {
        const double dElapsed = Seconds(start, Now());
        const double dNow = std::min(dTotal, std::floor(dElapsed * pFeed->dBytesPerSecond));
        pFeed->pWindow->OnProgress("https://localhost/packages/big_0.zip", dTotal, dNow);
        ++pFeed->nReports;
        if (dNow >= dTotal) break;
        ::Sleep(kIntervalMs);
    }
    // The last report's frame is drawn within the window's interval.
    ::Sleep(static_cast<DWORD>(CDownLoadWnd::kApplyIntervalMs) * 2);
    pFeed->dWindowCpu = ThreadCpu(pFeed->hWindowThread) - dBefore;
    pFeed->pWindow->PostMessage(WM_CLOSE, 0, 0);
    return 0;
}

int RunReportFeed(double dSeconds, double dBytesPerSecond) {
    CDownLoadWnd window;
    window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    window.m_nPackageCount = 1;
    UniqueHandle self = CurrentThreadHandle();
    ReportFeed feed;
    feed.pWindow = &window;
    feed.hWindowThread = self.Get();
    feed.dSeconds = dSeconds;
    feed.dBytesPerSecond = dBytesPerSecond;
    UniqueHandle thread(::CreateThread(nullptr, 0, ReportFeedProc, &feed, 0, nullptr));
    window.ShowModal();
    ::WaitForSingleObject(thread.Get(), INFINITE);
    std::printf("ok=1 seconds=%.3f reports=%d window_cpu=%.3f window_cpu_per_second=%.5f\n", dSeconds, feed.nReports,
                feed.dWindowCpu, feed.dWindowCpu / dSeconds);
    return 0;
}

int RunInstall(const std::string& url, const std::string& folder) {
    const PROCESS_MEMORY_COUNTERS_EX before = Memory();
    CUpdateContext context;
    context.m_strClientDir = AnsiToWide(folder);
    context.m_strCurVersion = "3.2.1";
    context.m_vecPackages.push_back(url);
    CDownLoadWnd window;
    window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    const LARGE_INTEGER start = Now();
    RunDownloadStage(context, window);
    const double dSeconds = Seconds(start, Now());
    const PROCESS_MEMORY_COUNTERS_EX after = Memory();

    std::string name;
    std::string digest;
    std::string fileName;
    char szValue[64] = {};
    const bool bNamed = PackageFileName(url, fileName) && SplitPackageFileName(fileName, name, digest);
    if (bNamed) {
        ::GetPrivateProfileStringA(name.c_str(), "MD5", "", szValue, sizeof(szValue),
                                   (folder + "\\update.ini").c_str());
    }
    std::printf("recorded=%d seconds=%.3f peak_working_set=%llu peak_private=%llu start_working_set=%llu\n",
                bNamed && digest == szValue ? 1 : 0, dSeconds,
                static_cast<unsigned long long>(after.PeakWorkingSetSize),
                static_cast<unsigned long long>(after.PeakPagefileUsage),
                static_cast<unsigned long long>(before.WorkingSetSize));
    return 0;
}

int RunExtract(const std::string& archive, const std::string& folder, bool bFlush) {
    const LARGE_INTEGER start = Now();
    const bool bOk = InstallPackage(AnsiToWide(archive), AnsiToWide(folder), nullptr, nullptr, bFlush) == InstallResult::kInstalled;
    std::printf("ok=%d seconds=%.3f\n", bOk ? 1 : 0, Seconds(start, Now()));
    return bOk ? 0 : 1;
}

int RunPhases(const std::string& archive, const std::string& folder, bool bFlush) {
    const ClientFolder client = ClientFolder::From(AnsiToWide(folder));
    const LARGE_INTEGER t0 = Now();
    StageOutcome staged = StagePackage(LongFullPath(AnsiToWide(archive)), client.Path(), bFlush);
    const bool bStaged = staged.result == StageResult::kStaged;
    InstallJournal journal = JournalOfStaged(std::move(staged.package), nullptr);
    std::string detail;
    const bool bChecked = bStaged && CheckTargets(client, journal, detail) == TargetProblem::kNone;
    const LARGE_INTEGER t1 = Now();
    const bool bJournal = bChecked && WriteInstallJournal(client, journal);
    const LARGE_INTEGER t2 = Now();
    CommitStats stats;
    const bool bMoved = bJournal && FinishInstallation(client, journal, JournalOrigin::kThisRun, stats) == CommitResult::kDone;
    const LARGE_INTEGER t3 = Now();
    std::printf("ok=%d stage=%.3f journal=%.3f move=%.3f\n", bMoved ? 1 : 0, Seconds(t0, t1), Seconds(t1, t2),
                Seconds(t2, t3));
    return bMoved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: install_bench download|download-bare|download-kept|download-signed|download-kept-signed|install|reports|extract|extract-noflush|phases|"
                             "phases-noflush <a> <b>\n");
        return 2;
    }
    const std::string command = argv[1];
    int nResult = 2;
    curl_global_init(CURL_GLOBAL_ALL);
    {
        ComScope com;
        CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
        RegisterSkinArchive(build_config::kSkinPassword);
        CurrentLanguage() = kLangEnglish;
        if (command == "download") nResult = RunDownload(argv[2], argv[3], true);
        if (command == "download-bare") nResult = RunDownload(argv[2], argv[3], false);
        if (command == "download-kept") nResult = RunDownload(argv[2], argv[3], true, true);
        if (command == "download-signed") nResult = RunDownload(argv[2], argv[3], true, false, true);
        if (command == "download-kept-signed") nResult = RunDownload(argv[2], argv[3], true, true, true);
        if (command == "install") nResult = RunInstall(argv[2], argv[3]);
        if (command == "reports") nResult = RunReportFeed(std::atof(argv[2]), std::atof(argv[3]));
        if (command == "extract") nResult = RunExtract(argv[2], argv[3], true);
        if (command == "extract-noflush") nResult = RunExtract(argv[2], argv[3], false);
        if (command == "phases") nResult = RunPhases(argv[2], argv[3], true);
        if (command == "phases-noflush") nResult = RunPhases(argv[2], argv[3], false);
    }
    curl_global_cleanup();
    return nResult;
}
