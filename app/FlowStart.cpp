#include "app/FlowStart.h"

#include "app/UpdateFlow.h"
#include "base/Handles.h"
#include "base/RunLog.h"
#include "toolkit/PaintManager.h"
#include "ui/ShowStartWnd.h"

void RunSplashAndFlow(CShowStartWnd& splash, ThreadCreator createThread) {
    splash.CreateDuiWindow(nullptr, L"", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    UniqueHandle flow(createThread(nullptr, 0, UpdateFlowThreadProc, &splash, 0, nullptr));
    flow.Reset();

    // Without a window there is nothing to wait for: no quit would come.
    if (splash.GetHWND()) {
        splash.ShowModal();
        CPaintManagerUI::MessageLoop();
    }
}
