// What one step on the file system came to: done, or failed with the Win32
// error taken where the call failed, so that nothing run between the failure
// and its report can change the error named.
//
// No <windows.h> here: headers of plain logic built for the host as well
// declare functions returning it. The error is a DWORD, which is an unsigned
// long on Windows.
#pragma once

struct StepResult {
    bool bDone = true;
    unsigned long dwError = 0;  // !bDone: the error of the failed call (ERROR_SUCCESS when done)

    static StepResult Done() { return StepResult(); }
    // Reads the error the failed call left: call it at once after the call.
    static StepResult FailedNow();
    static StepResult Failed(unsigned long dwError) { return StepResult{false, dwError}; }
    explicit operator bool() const { return bDone; }
};
