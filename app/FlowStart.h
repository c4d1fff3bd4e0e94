// The main thread's share of a run once the process is set up: the splash
// window, the flow thread, and the splash's message loops.
#pragma once

#include <windows.h>

class CShowStartWnd;

// CreateThread's shape: the entry passes ::CreateThread, a test one that fails.
using ThreadCreator = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);

// Creates the splash window, starts UpdateFlowThreadProc on it with
// createThread and pumps messages until the splash window is gone. The flow
// thread is never waited for: closing the splash ends the run. When the thread
// cannot be created, the splash is closed at once and the run ends.
void RunSplashAndFlow(CShowStartWnd& splash, ThreadCreator createThread);
