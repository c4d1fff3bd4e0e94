// Paths in the "\\?\" form, so that the installation works past MAX_PATH.
#pragma once

#include <string>

// A file or folder as a full path without a trailing separator, in the
// "\\?\" form; empty when it cannot be resolved.
std::wstring LongFullPath(const std::wstring& path);

// The folder joined with a relative UTF-8 name whose segments were checked;
// both separators are accepted and empty segments dropped.
std::wstring JoinRelativeUtf8(const std::wstring& folder, const std::string& relativeName);
