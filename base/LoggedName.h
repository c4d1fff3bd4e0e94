// Names in run-log lines: a name may be tens of thousands of characters, and
// a line must still end with its reason and error code.
#pragma once

#include <cstddef>
#include <string>

// Names longer than this are shortened in the run log.
inline constexpr size_t kMaxLoggedNameBytes = 240;

// The UTF-8 name as it is, or when longer than nMaxBytes its beginning and
// its end with "..." between, cut only between whole characters.
std::string ShortenedForLog(const std::string& utf8Name, size_t nMaxBytes = kMaxLoggedNameBytes);
