// The flow thread: lock, update check, warnings, prompt, download stage, then
// the service's notice or the client launch; closing the splash ends the run.
#include "app/UpdateFlow.h"

#include <exception>
#include <string>

#include "BuildConfig.h"
#include "app/DownloadStage.h"
#include "app/FlowTexts.h"
#include "app/UpdateContext.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "ui/DownLoadWnd.h"
#include "ui/Messages.h"
#include "ui/ShowStartWnd.h"

HHOOK g_hPromptHook = nullptr;

namespace {

// Every box has no owner and the product name as its title.
int ShowBox(const std::wstring& text, UINT type) {
    return ::MessageBoxW(nullptr, text.c_str(), Utf8ToWide(build_config::kProductName).c_str(), type);
}

int ShowCatalogueBox(int id, UINT type) {
    runlog::Printf("message %d shown", id);
    return ShowBox(GetMessageTextW(CurrentLanguage(), id), type);
}

// The splash belongs to the main thread: only its handle is used here.
class SplashHandle {
public:
    explicit SplashHandle(CShowStartWnd* pSplash) : m_pSplash(pSplash) {}
    void ShowWithFocus() {
        if (m_pSplash) m_pSplash->ShowWindow(true, true);
    }
    void Hide() {
        if (m_pSplash) m_pSplash->ShowWindow(false, false);
    }
    // Closing the splash ends the process, so the run's last line goes first.
    void Close() {
        runlog::Write("end of run");
        if (m_pSplash) m_pSplash->PostMessage(WM_CLOSE, 0, 0);
    }

private:
    CShowStartWnd* m_pSplash;
};

// Asks whether to upgrade; true only for OK.
bool ConfirmUpgrade(const CUpdateContext& context) {
    const std::string text = FormatUpgradePrompt(CurrentLanguage(), context.GetCurVersion(), context.GetLastVersion());
    // The hook relabels the Cancel button each time the box is activated.
    UniqueHook hook(::SetWindowsHookExW(WH_CBT, PromptHookProc, nullptr, ::GetCurrentThreadId()));
    g_hPromptHook = hook.Get();
    runlog::Printf("asking to upgrade from %s to %s", context.GetCurVersion().c_str(),
                   context.GetLastVersion().c_str());
    const int answer = ShowBox(Utf8ToWide(text), MB_OKCANCEL | MB_ICONQUESTION);
    hook.Reset();
    g_hPromptHook = nullptr;
    runlog::Write(answer == IDOK ? "prompt answered OK" : "prompt declined");
    return answer == IDOK;
}

// What an exception that reached the flow says in the run log.
void LogException(const char* lpWhat, const char* lpThen) {
    runlog::Printf("update flow: exception (%s); %s", lpWhat ? lpWhat : "unknown", lpThen);
}

constexpr char kGoingOn[] = "the run goes on to its end";
constexpr char kClosing[] = "the splash is closed";

// Everything before the run's end; false when the run stops early, with no
// notice and no launch (another updater, the client running, the prompt
// declined).
bool RunUntilEnd(CUpdateContext& context, SplashHandle& splash) {
    if (!context.AcquireSingleInstance()) {
        ShowCatalogueBox(kMsgAnotherUpdater, MB_OK | MB_ICONWARNING);
        return false;
    }
    splash.ShowWithFocus();

    // What an interrupted run left is finished first, so that the client
    // folder is never left mixed, even when the service is down today.
    bool bInstall = true;
    switch (context.RecoverInterruptedInstall()) {
    case CUpdateContext::Recovery::kClientRunning:
        ShowCatalogueBox(kMsgClientRunning, MB_OK | MB_ICONWARNING);
        return false;
    case CUpdateContext::Recovery::kUnfinished:
        // Nothing may be installed before the journal is resolved, which a
        // later run does; the update check is still made (the service's
        // notice, the partial downloads' sweep), and the run goes to its end.
        bInstall = false;
        break;
    case CUpdateContext::Recovery::kReady:
        break;
    }

    int error = 0;
    const bool bFetch = context.CheckForUpdate(&error);
    if (context.m_bFolderMixed && !(bFetch && bInstall)) {
        runlog::Write("the client folder stays mixed in this run (see above); the next run tries again");
    }
    if (bFetch && !bInstall) {
        runlog::Printf("%zu package(s) left for a later run: an interrupted installation waits to be resolved",
                       context.m_vecPackages.size());
    } else if (bFetch) {
        if (context.IsClientRunning()) {
            ShowCatalogueBox(kMsgClientRunning, MB_OK | MB_ICONWARNING);
            return false;
        }
        const bool firstInstall = context.GetCurVersion() == kUnknownClientVersion;
        if (!firstInstall && !context.m_vecPackages.empty() && !ConfirmUpgrade(context)) return false;
        splash.Hide();
        CDownLoadWnd window;
        // Its title names it for screen readers, in the user's language.
        window.CreateDuiWindow(nullptr, GetMessageTextW(CurrentLanguage(), kMsgDownloading).c_str(), WS_POPUPWINDOW,
                               WS_EX_TOOLWINDOW);
        RunDownloadStage(context, window);
    } else if (error == kCheckErrorRequestFailed) {
        ShowCatalogueBox(kMsgRequestFailed, MB_OK | MB_ICONWARNING);
    } else if (error == kCheckErrorUnusableAnswer) {
        ShowCatalogueBox(kMsgUnusableAnswer, MB_OK | MB_ICONWARNING);
    }
    return true;
}

// The run's end: the service's notice, or the client started.
void EndRun(CUpdateContext& context) {
    if (context.m_nStatus == kStatusNotice) {
        // The notice is shown as the service sent it (ANSI after conversion).
        runlog::Write("the service's notice shown; the client is not started");
        ShowBox(AnsiToWide(context.GetAskTip()), MB_OK | MB_ICONINFORMATION);
    } else {
        context.LaunchClient();
    }
}

// An exception (an allocation that failed, say) must not end the process: the
// user would be left without a client. It is logged, and the run still ends
// with the notice or the launch as far as its state allows.
void RunUpdate(SplashHandle& splash) {
    CUpdateContext context;
    bool bEnd = true;
    try {
        bEnd = RunUntilEnd(context, splash);
    } catch (const std::exception& e) {
        LogException(e.what(), kGoingOn);
    } catch (...) {
        LogException(nullptr, kGoingOn);
    }
    if (bEnd) EndRun(context);
}

}  // namespace

LRESULT CALLBACK PromptHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HCBT_ACTIVATE) {
        ::SetDlgItemTextW(reinterpret_cast<HWND>(wParam), IDCANCEL,
                          GetMessageTextW(CurrentLanguage(), kMsgExit).c_str());
        return 0;
    }
    return ::CallNextHookEx(g_hPromptHook, nCode, wParam, lParam);
}

DWORD WINAPI UpdateFlowThreadProc(LPVOID lpSplash) {
    // The download window lives on this thread, and so does what screen
    // readers in other processes read of it: COM calls it here, in this
    // thread's apartment, through the window's message loop.
    ComScope com;
    SplashHandle splash(static_cast<CShowStartWnd*>(lpSplash));
    // Nothing escapes the thread (that would end the process): whatever
    // failed, the splash is closed as the run's last act.
    try {
        RunUpdate(splash);
    } catch (const std::exception& e) {
        LogException(e.what(), kClosing);
    } catch (...) {
        LogException(nullptr, kClosing);
    }
    splash.Close();
    return 0;
}
