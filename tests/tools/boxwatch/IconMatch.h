// Names the system icon that a control of another process shows, from its pixels.
#pragma once

#include <windows.h>

#include <string>

// "warning", "information", "question" or "error" when the control's pixels on
// screen match that system icon; "unknown" otherwise. Icon handles of another
// process cannot be compared or drawn (Wine keeps them per process), so the
// comparison is made on what the screen shows.
std::string IdentifyIcon(HWND iconControl);
