// The proxy that the user's Windows network settings give each transfer: the
// settings read once per run (WinHttpGetIEProxyConfigForCurrentUser), the
// automatic configuration asked through WinHTTP, each host's decision kept
// for the run. Settings that cannot be read mean direct connections.
#pragma once

#include <windows.h>

#include "proxy/ProxyDecision.h"

// No bound but each automatic source's own wait.
inline constexpr DWORD kAutoProxyOwnWaits = INFINITE;

// The decision for a URL. The first call reads the settings; every new
// decision is a line in the run log. Any thread may call it. A new decision
// asks the automatic configuration for at most nWaitLimitMs in all, so that
// a caller with a wait of its own to keep can hand part of it over; a source
// left no time for this URL is not asked for it.
ProxyDecision SystemProxyFor(const char* lpUrl, DWORD nWaitLimitMs = kAutoProxyOwnWaits);
