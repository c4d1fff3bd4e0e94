// The proxy that the user's Windows network settings give each transfer: the
// settings read once per run (WinHttpGetIEProxyConfigForCurrentUser), the
// automatic configuration asked through WinHTTP, each host's decision kept
// for the run. Settings that cannot be read mean direct connections.
#pragma once

#include "net/ProxyDecision.h"

// The decision for a URL. The first call reads the settings; every new
// decision is a line in the run log. Any thread may call it.
ProxyDecision SystemProxyFor(const char* lpUrl);
