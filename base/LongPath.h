// Paths in the "\\?\" form, so that the installation works past MAX_PATH.
#pragma once

#include <string>

// A file or folder (ANSI text, as the run holds paths) as a full path without
// a trailing separator, in the "\\?\" form; empty when it cannot be resolved.
std::wstring LongFullPath(const std::string& path);

// A full path in the "\\?\" form ("\\?\UNC\" for a share). Win32 takes such
// paths literally: the caller joins only checked parts with backslashes.
// Relative paths and paths already in that form are returned unchanged.
std::wstring LongPathForm(const std::wstring& path);

// The folder joined with a relative UTF-8 name whose segments were checked;
// both separators are accepted and empty segments dropped.
std::wstring JoinRelativeUtf8(const std::wstring& folder, const std::string& relativeName);
