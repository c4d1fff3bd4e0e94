#include "base/StepResult.h"

#include <windows.h>

#include <type_traits>

static_assert(std::is_same<DWORD, unsigned long>::value, "StepResult holds a DWORD");

StepResult StepResult::FailedNow() { return StepResult{false, ::GetLastError()}; }
