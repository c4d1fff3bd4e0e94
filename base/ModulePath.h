// Where the running program lives: its own file and the folder beside it,
// which holds its credentials file and trust bundle.
#pragma once

#include <windows.h>

#include <string>

// The full path of the module's file (null: the executable), however long;
// empty when the system cannot tell.
std::wstring ModuleFilePath(HMODULE hModule = nullptr);

// The folder of the module's file without a trailing backslash; empty when
// unknown.
std::wstring ModuleFolder(HMODULE hModule = nullptr);
