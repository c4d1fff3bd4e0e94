// Stand-in for the update run: keeps the splash up for a moment, then closes it.
#include "app/UpdateFlow.h"

#include "ui/ShowStartWnd.h"

DWORD WINAPI UpdateFlowThreadProc(LPVOID lpSplash) {
    ::Sleep(3000);
    if (auto* splash = static_cast<CShowStartWnd*>(lpSplash)) splash->PostMessage(WM_CLOSE, 0, 0);
    return 0;
}
