// What the fault tool does to the updater, shared by its one-shot commands
// and its serve mode.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/Handles.h"

bool Exists(const std::wstring& path);
void Touch(const std::wstring& path);

// When a kill lands: at once ("-"), or after a chain of events separated by
// "|", each met after the one before it: a path exists ("path"), or a path
// that existed is gone ("!path": a staged file moved into place, the journal
// deleted by the clean-up). "~autoupdate.staging\undo|...\b0\f7" is the
// seventh staged file taken back by a rollback.
struct TriggerStep {
    bool bGoes = false;
    std::wstring path;
};
using KillTrigger = std::vector<TriggerStep>;
KillTrigger ParseTrigger(const std::wstring& text);

struct KillOutcome {
    int nKilled = 0;
    bool bTrigger = false;
    long long waitedUs = 0;
};

// Waits until a process named exeName runs and the trigger fires, then
// delayUs more, and terminates every process of that name (TerminateProcess:
// no clean-up runs, as with the task manager or a crash). Gives up when the
// process ends first, after timeoutMs, or when *pStop turns true.
KillOutcome KillWhen(const std::wstring& exeName, const KillTrigger& trigger, long long delayUs,
                     ULONGLONG timeoutMs, const std::atomic<bool>* pStop = nullptr);

// Opens a file with no sharing at all: no other open, rename or delete gets
// through while the handle lives. Opens a folder too (backup semantics).
UniqueHandle OpenUnshared(const std::wstring& path, bool bCreate);

// A named mutex held as another updater (or another program) would. With
// bDeny its security descriptor grants nobody anything, so that opening it
// fails with ERROR_ACCESS_DENIED, as for one an elevated process made.
UniqueHandle SquatMutex(const std::wstring& name, bool bDeny, DWORD& dwError);
