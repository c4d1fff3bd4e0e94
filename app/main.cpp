// Process entry: prepares libcurl, COM and the window toolkit, shows the
// splash window, starts the flow thread and runs until the splash is closed.
#include <windows.h>
#include <objbase.h>

#include <curl/curl.h>

#include <shlobj.h>

#include <optional>

#include "BuildConfig.h"
#include "app/FlowStart.h"
#include "app/StartupHardening.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/KnownFolders.h"
#include "base/RunLog.h"
#include "toolkit/PaintManager.h"
#include "ui/Messages.h"
#include "ui/ShowStartWnd.h"
#include "ui/SkinResource.h"

namespace {

// libcurl's process-wide state, set up before any transfer and torn down
// after the last one. OpenSSL starts first, without its configuration file.
class CurlGlobalScope {
public:
    CurlGlobalScope() noexcept {
        StartTlsWithoutConfiguration();
        curl_global_init(CURL_GLOBAL_ALL);
    }
    ~CurlGlobalScope() { curl_global_cleanup(); }
    CurlGlobalScope(const CurlGlobalScope&) = delete;
    CurlGlobalScope& operator=(const CurlGlobalScope&) = delete;
};

// The run log's folder: the user's local application-data folder, under the
// client folder's name. Writable without administrator rights, and not
// roaming: a log says what happened on this machine.
std::wstring RunLogFolder() {
    const std::wstring local = KnownFolderPath(FOLDERID_LocalAppData);
    if (local.empty()) return std::wstring();
    return local + L"\\" + Utf8ToWide(build_config::kProductName) + L"_" + Utf8ToWide(build_config::kEditionId);
}

}  // namespace

// The command line and the show state are not used: the program takes no
// arguments and shows its windows its own way.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR, int) {
    // Outlives the two scopes below: the window object goes last.
    std::optional<CShowStartWnd> splash;
    {
        CurlGlobalScope curl;
        ComScope com;
        CPaintManagerUI::SetInstance(hInstance);
        // Without the resource the layouts are read as plain files instead.
        RegisterSkinArchive(build_config::kSkinPassword);
        CurrentLanguage() = LanguageFromLangId(CPaintManagerUI::GetLangID());
        runlog::Open(RunLogFolder());
        runlog::Printf("start: autoupdate %s, service %s, language %d", build_config::kUpdaterVersion,
                       build_config::kServiceUrl, static_cast<int>(CurrentLanguage()));

        splash.emplace();
        RunSplashAndFlow(*splash, ::CreateThread);
    }
    return 0;
}
