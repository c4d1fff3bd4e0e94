// The flow thread that drives one update run.
#pragma once

#include <windows.h>

// Thread entry; lpSplash is the splash window (CShowStartWnd*), may be null.
DWORD WINAPI UpdateFlowThreadProc(LPVOID lpSplash);
