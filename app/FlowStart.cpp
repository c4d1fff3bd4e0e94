#include "app/FlowStart.h"

#include "app/UpdateFlow.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "toolkit/PaintManager.h"
#include "ui/ShowStartWnd.h"

void RunSplashAndFlow(CShowStartWnd& splash, ThreadCreator createThread) {
    splash.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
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
