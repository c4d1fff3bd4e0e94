// Runs the cases of install_wine.py in one process: each line of the command
// file is one case (fields separated by tabs), each case writes one line to
// the result file.
//   extract <archive> <client folder> [<section> <digest>]
//       InstallPackage, recording the ledger entry when one is given
//       -> "extract <installed|refused|failed|not-archive|no-space|...>"
//   ledger <client folder> <section> <digest>
//       WriteLedgerEntry -> "ledger <1|0>"
//   unrecord <client folder> <section>
//       removes the section from the ledger in place -> "unrecord <1|0>"
//   recover <client folder>
//       RecoverInstallLeftovers with no client running
//       -> "recover <clean|rolled-forward|rolled-back|client-running|waiting>[ mixed]"
//       (mixed: the client folder may be neither old nor new afterwards)
//   download <client folder> <client version> [<url> ...]
//       the download stage as the flow runs it: the progress window, the
//       download thread, the window's modal loop until the thread closes it
//       -> "download closed=1 thread_ms=.. count=.. index=.. failures=.. progress=.."
//       (thread_ms: from the start of the stage until the download thread's
//       WM_CLOSE reached the window, i.e. the downloads' own time)
//   download-limited <max package bytes> <client folder> <client version> [<url> ...]
//       the same with a package size limit other than the build setting
//       -> "download ..." as above
//   download-gone <client folder> <url>
//       DownloadPackages with a window that was already destroyed
//       -> "download-gone returned=<1|0>"
#include <windows.h>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "app/UpdateContext.h"
#include "app/DownloadStage.h"
#include "base/Charset.h"
#include "commit/InstallRecovery.h"
#include "app/PackageInstall.h"
#include "ledger/PackageLedger.h"
#include "base/Handles.h"
#include "toolkit/PaintManager.h"
#include "ui/DownLoadWnd.h"
#include "ui/Messages.h"
#include "ui/SkinResource.h"

namespace {

// Results go to a file: Wine's helper processes may inherit the standard
// handles and keep a pipe open long after the probe has ended.
std::FILE* g_out = nullptr;

// The progress window, counting the reports it is handed and noting when the
// download thread's closing message arrives.
class CProbeWnd : public CDownLoadWnd {
public:
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (uMsg == WM_CLOSE && m_ullClosed == 0) m_ullClosed = ::GetTickCount64();
        return CDownLoadWnd::MessageHandler(uMsg, wParam, lParam, bHandled);
    }

    void OnProgress(const char* lpUrl, double dTotal, double dNow) override {
        if (lpUrl != nullptr && dTotal == -1.0 && dNow == -1.0) {
            ++m_nFailures;
        } else {
            ++m_nProgress;
        }
        CDownLoadWnd::OnProgress(lpUrl, dTotal, dNow);
    }

    std::atomic<int> m_nFailures{0};
    std::atomic<int> m_nProgress{0};
    ULONGLONG m_ullClosed = 0;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    return fields;
}

void RunExtract(const std::vector<std::string>& fields) {
    if (fields.size() != 3 && fields.size() != 5) {
        std::fprintf(g_out, "extract bad-arguments\n");
        return;
    }
    LedgerRecord record;
    if (fields.size() == 5) {
        record.section = fields[3];
        record.digest = fields[4];
    }
    const InstallResult result = InstallPackage(AnsiToWide(fields[1]), AnsiToWide(fields[2]), fields.size() == 5 ? &record : nullptr);
    std::fprintf(g_out, "extract %s\n", InstallResultName(result));
}

void RunLedger(const std::vector<std::string>& fields) {
    if (fields.size() != 4) {
        std::fprintf(g_out, "ledger bad-arguments\n");
        return;
    }
    std::fprintf(g_out, "ledger %d\n", WriteLedgerEntry(AnsiToWide(fields[1]), fields[2], fields[3]) ? 1 : 0);
}

void RunUnrecord(const std::vector<std::string>& fields) {
    if (fields.size() != 3) {
        std::fprintf(g_out, "unrecord bad-arguments\n");
        return;
    }
    const std::string ledger = fields[1] + "\\" + kLedgerFileName;
    std::fprintf(g_out, "unrecord %d\n",
                 ::WritePrivateProfileStringA(fields[2].c_str(), nullptr, nullptr, ledger.c_str()) ? 1 : 0);
}

void RunRecover(const std::vector<std::string>& fields) {
    if (fields.size() != 2) {
        std::fprintf(g_out, "recover bad-arguments\n");
        return;
    }
    const char* lpResult = "unknown";
    const RecoveryOutcome outcome = RecoverInstallLeftovers(AnsiToWide(fields[1]), [] { return false; });
    switch (outcome.result) {
    case RecoveryResult::kClean:
        lpResult = "clean";
        break;
    case RecoveryResult::kRolledForward:
        lpResult = "rolled-forward";
        break;
    case RecoveryResult::kRolledBack:
        lpResult = "rolled-back";
        break;
    case RecoveryResult::kClientRunning:
        lpResult = "client-running";
        break;
    case RecoveryResult::kWaiting:
        lpResult = "waiting";
        break;
    }
    std::fprintf(g_out, "recover %s%s\n", lpResult, outcome.bMixed ? " mixed" : "");
}

void RunDownload(std::vector<std::string> fields) {
    CUpdateContext context;
    if (!fields.empty() && fields[0] == "download-limited" && fields.size() >= 2) {
        context.m_nMaxPackageBytes = std::stoull(fields[1]);
        fields.erase(fields.begin() + 1);
    }
    if (fields.size() < 3) {
        std::fprintf(g_out, "download bad-arguments\n");
        return;
    }
    context.m_strClientDir = AnsiToWide(fields[1]);
    context.m_strCurVersion = fields[2];
    context.m_vecPackages.assign(fields.begin() + 3, fields.end());

    CProbeWnd window;
    window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    const ULONGLONG ullStart = ::GetTickCount64();
    RunDownloadStage(context, window);
    std::fprintf(g_out, "download closed=%d thread_ms=%llu count=%d index=%d failures=%d progress=%d\n",
                 window.GetHWND() == nullptr ? 1 : 0, window.m_ullClosed - ullStart, window.m_nPackageCount,
                 window.m_nPackageIndex, window.m_nFailures.load(), window.m_nProgress.load());
}

void RunDownloadGone(const std::vector<std::string>& fields) {
    if (fields.size() != 3) {
        std::fprintf(g_out, "download-gone bad-arguments\n");
        return;
    }
    CUpdateContext context;
    context.m_strClientDir = AnsiToWide(fields[1]);
    context.m_vecPackages.push_back(fields[2]);
    CProbeWnd window;
    window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    ::DestroyWindow(window.GetHWND());
    std::fprintf(g_out, "download-gone returned=%d\n", context.DownloadPackages(&window) ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: install_probe <command file> <result file>\n");
        return 2;
    }
    g_out = std::fopen(argv[2], "w");
    if (!g_out) return 2;
    // As the program's entry sets up: libcurl, COM, the skin, the language.
    curl_global_init(CURL_GLOBAL_ALL);
    {
        ComScope com;
        CPaintManagerUI::SetInstance(::GetModuleHandleW(nullptr));
        RegisterSkinArchive(build_config::kSkinPassword);
        CurrentLanguage() = kLangEnglish;

        std::ifstream in(argv[1]);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::vector<std::string> fields = SplitTabs(line);
            if (fields.empty()) continue;
            if (fields[0] == "extract") {
                RunExtract(fields);
            } else if (fields[0] == "ledger") {
                RunLedger(fields);
            } else if (fields[0] == "recover") {
                RunRecover(fields);
            } else if (fields[0] == "unrecord") {
                RunUnrecord(fields);
            } else if (fields[0] == "download" || fields[0] == "download-limited") {
                RunDownload(fields);
            } else if (fields[0] == "download-gone") {
                RunDownloadGone(fields);
            } else {
                std::fprintf(g_out, "%s unknown-command\n", fields[0].c_str());
            }
            std::fflush(g_out);
        }
    }
    curl_global_cleanup();
    std::fclose(g_out);
    return 0;
}
