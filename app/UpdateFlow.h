// The flow thread that drives one update run.
#pragma once

#include <windows.h>

// Thread entry; lpSplash is the splash window (CShowStartWnd*), may be null.
DWORD WINAPI UpdateFlowThreadProc(LPVOID lpSplash);

// CBT hook around the confirmation prompt: relabels its Cancel button.
LRESULT CALLBACK PromptHookProc(int nCode, WPARAM wParam, LPARAM lParam);

// The hook handle while the prompt is open (for CallNextHookEx).
extern HHOOK g_hPromptHook;
