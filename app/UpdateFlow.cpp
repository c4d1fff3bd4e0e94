// The flow thread: lock, update check, warnings, prompt, download stage, then
// the service's notice or the client launch; closing the splash ends the run.
#include "app/UpdateFlow.h"

#include <string>

#include "BuildConfig.h"
#include "app/FlowTexts.h"
#include "app/UpdateContext.h"
#include "crypto/Charset.h"
#include "install/PackageDownload.h"
#include "toolkit/Handles.h"
#include "ui/DownLoadWnd.h"
#include "ui/Messages.h"
#include "ui/ShowStartWnd.h"

HHOOK g_hPromptHook = nullptr;

namespace {

constexpr char kFirstInstallVersion[] = "1.101";

// Every box has no owner and the product name as its title.
int ShowBox(const std::wstring& text, UINT type) {
    return ::MessageBoxW(nullptr, text.c_str(), Utf8ToWide(build_config::kProductName).c_str(), type);
}

int ShowCatalogueBox(int id, UINT type) {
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
    void Close() {
        if (m_pSplash) m_pSplash->PostMessage(WM_CLOSE, 0, 0);
    }

private:
    CShowStartWnd* m_pSplash;
};

// Asks whether to upgrade; true only for OK.
bool ConfirmUpgrade(const CUpdateContext& context) {
    const std::string text =
        FormatUpgradePrompt(CurrentLanguage(), context.GetCurVersion(), context.GetLastVersion());
    // The hook relabels the Cancel button each time the box is activated.
    UniqueHook hook(::SetWindowsHookExW(WH_CBT, PromptHookProc, nullptr, ::GetCurrentThreadId()));
    g_hPromptHook = hook.Get();
    const int answer = ShowBox(Utf8ToWide(text), MB_OKCANCEL | MB_ICONQUESTION);
    hook.Reset();
    g_hPromptHook = nullptr;
    return answer == IDOK;
}

// Runs the downloads on their own thread while this thread pumps the
// progress window; returns only after the download thread has ended.
void RunDownloadStage(CUpdateContext& context) {
    CDownLoadWnd window;
    window.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    DownloadThreadArgs args;
    args.pContext = &context;
    args.pWindow = &window;
    UniqueHandle thread(::CreateThread(nullptr, 0, DownloadThreadProc, &args, 0, nullptr));
    if (!thread) {
        // Nothing will close the window for us.
        window.PostMessage(WM_CLOSE, 0, 0);
    }
    window.ShowModal();
    // The window may be gone early; the context, the window object and the
    // arguments must outlive the download thread all the same.
    if (thread) ::WaitForSingleObject(thread.Get(), INFINITE);
}

void RunUpdate(SplashHandle& splash) {
    CUpdateContext context;
    if (!context.AcquireSingleInstance()) {
        ShowCatalogueBox(5, MB_OK | MB_ICONWARNING);
        splash.Close();
        return;
    }
    splash.ShowWithFocus();

    int error = 0;
    if (context.CheckForUpdate(&error)) {
        if (context.IsClientRunning(std::string(build_config::kProductName) + ".exe")) {
            ShowCatalogueBox(4, MB_OK | MB_ICONWARNING);
            splash.Close();
            return;
        }
        const bool firstInstall = context.GetCurVersion() == kFirstInstallVersion;
        if (!firstInstall && !context.m_vecPackages.empty() && !ConfirmUpgrade(context)) {
            splash.Close();
            return;
        }
        splash.Hide();
        RunDownloadStage(context);
    } else if (error == -1) {
        ShowCatalogueBox(11, MB_OK | MB_ICONWARNING);
    } else if (error == -2) {
        ShowCatalogueBox(12, MB_OK | MB_ICONWARNING);
    }

    if (context.m_nStatus == 3) {
        // The notice is shown as the service sent it (ANSI after conversion).
        ShowBox(AnsiToWide(context.GetAskTip()), MB_OK | MB_ICONINFORMATION);
    } else {
        context.LaunchClient();
    }
    splash.Close();
}

}  // namespace

LRESULT CALLBACK PromptHookProc(int nCode, WPARAM wParam, LPARAM lParam) {
    if (nCode == HCBT_ACTIVATE) {
        ::SetDlgItemTextW(reinterpret_cast<HWND>(wParam), IDCANCEL,
                          GetMessageTextW(CurrentLanguage(), 10).c_str());
        return 0;
    }
    return ::CallNextHookEx(g_hPromptHook, nCode, wParam, lParam);
}

DWORD WINAPI UpdateFlowThreadProc(LPVOID lpSplash) {
    SplashHandle splash(static_cast<CShowStartWnd*>(lpSplash));
    RunUpdate(splash);
    return 0;
}
