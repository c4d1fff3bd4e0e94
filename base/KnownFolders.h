// The user's folders as Windows names them.
#pragma once

#include <windows.h>

#include <string>

// A known folder of the user (FOLDERID_RoamingAppData, FOLDERID_LocalAppData)
// in Unicode, as the shell gives it: the code page never touches it. Empty
// when the system cannot tell.
std::wstring KnownFolderPath(const GUID& folderId);
