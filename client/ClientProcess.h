// Whether the client executable runs: its files cannot be replaced while it does.
#pragma once

#include <string>

// True when a process of this session runs clientExe. Paths are compared in
// their long forms without regard to case, so a client started through an
// 8.3 alias or a path of another letter case is found. A process named like the client whose image path cannot be read
// counts as running: replacing files under it would fail or mix the client.
bool IsClientProcessRunning(const std::wstring& clientExe);
