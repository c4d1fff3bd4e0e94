// The publisher's files on its own machine, named by UTF-8 paths on every
// platform (wide ones where Windows takes them).
#pragma once

#include <string>
#include <vector>

bool ReadWholeFile(const std::string& path, std::string& bytes);

// Writes bytes to path through a temporary file beside it, which then
// replaces it: a reader never sees half a file.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// Creates path for bytes, readable and writable by its owner alone (mode 0600;
// on Windows a protected ACL granting the current user alone). Fails when
// path exists: a key is never overwritten.
bool WriteOwnerOnlyFile(const std::string& path, const std::string& bytes, std::string& error);

bool IsFolder(const std::string& path);

// Makes the folder and those above it that are missing; true when it exists.
bool MakeFolders(const std::string& path);

// Every regular file below folder, as paths relative to it with "/" between
// segments, sorted by their bytes. Links to folders are not followed.
bool ListFilesBelow(const std::string& folder, std::vector<std::string>& names, std::string& error);

// folder joined with a relative name of ListFilesBelow.
std::string JoinPath(const std::string& folder, const std::string& relative);

// The last segment of a path.
std::string FileNameOf(const std::string& path);
