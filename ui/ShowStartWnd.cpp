#include "ui/ShowStartWnd.h"

#include "toolkit/Dpi.h"

void CShowStartWnd::InitWindow() {
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    CenterWindow();
}

LRESULT CShowStartWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Ends the entry's message loop; the base's own handling goes on.
    ::PostQuitMessage(0);
    bHandled = FALSE;
    return 0;
}
