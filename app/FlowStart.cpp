#include "app/FlowStart.h"

#include "BuildConfig.h"
#include "app/UpdateFlow.h"
#include "base/Charset.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "toolkit/PaintManager.h"
#include "ui/ShowStartWnd.h"

void RunSplashAndFlow(CShowStartWnd& splash, ThreadCreator createThread) {
    // The title is what screen readers call the window: the product's name
    // (nothing on screen shows it; the window has no frame).
    splash.CreateDuiWindow(nullptr, Utf8ToWide(build_config::kProductName).c_str(), WS_POPUPWINDOW,
                           WS_EX_TOOLWINDOW);
    UniqueHandle flow(createThread(nullptr, 0, UpdateFlowThreadProc, &splash, 0, nullptr));
    if (!flow) {
        // Only the flow thread closes the splash, and the splash has no taskbar
        // button: left up, it would stay until the user found and closed it.
        // Closing it here ends the loops below and so the process.
        runlog::Printf("flow thread not started: Win32 error %lu; the run ends", ::GetLastError());
        splash.PostMessage(WM_CLOSE, 0, 0);
    }
    flow.Reset();

    // Without a window there is nothing to wait for: no quit would come.
    if (splash.GetHWND()) {
        splash.ShowModal();
        CPaintManagerUI::MessageLoop();
    }
}
