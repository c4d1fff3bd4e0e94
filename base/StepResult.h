// What one step of the installation on the file system came to: done, or
// failed with the Win32 error taken where the call failed, so that nothing
// run between the failure and its report can change the error named.
#pragma once

#include <windows.h>

struct StepResult {
    bool bDone = true;
    DWORD dwError = ERROR_SUCCESS;  // !bDone: the error of the failed call

    static StepResult Done() { return StepResult(); }
    // Reads the error the failed call left: call it at once after the call.
    static StepResult FailedNow() { return StepResult{false, ::GetLastError()}; }
    static StepResult Failed(DWORD dwError) { return StepResult{false, dwError}; }
    explicit operator bool() const { return bDone; }
};
