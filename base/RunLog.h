// The run log: one UTF-8 line per event, appended to a file that support can
// read after a run. Writing it never changes what a run does: every failure
// here is swallowed.
#pragma once

#include <string>

namespace runlog {

// The log's file name and the name its previous generation is kept under.
inline constexpr wchar_t kFileName[] = L"autoupdate.log";
inline constexpr wchar_t kOldFileName[] = L"autoupdate.old.log";
// Past this size the lock holder starts a new file; one older file is kept.
inline constexpr unsigned long long kMaxBytes = 1024 * 1024;

// Opens the log in folder, creating the folder when missing. Lines written
// before, or when the file cannot be opened, go only to the debugger.
void Open(const std::wstring& folder);

// Only the holder of the single-instance lock may start a new file: another
// instance may be appending to the current one at the same moment.
void AllowRotation();

// Appends "time [thread] event" and mirrors it to OutputDebugString.
void Write(const std::string& eventUtf8);

// printf-style Write. The C++ runtime formats with MinGW's own printf (C99:
// %zu, %lld), not msvcrt's, so the compiler checks against GNU rules.
#if defined(__MINGW32__)
#define RUNLOG_PRINTF_FORMAT gnu_printf
#else
#define RUNLOG_PRINTF_FORMAT printf
#endif
void Printf(const char* lpFormat, ...) __attribute__((format(RUNLOG_PRINTF_FORMAT, 1, 2)));

// Closes the file (tests and the end of the program).
void Close();

// The text of a URL up to its query or fragment: queries may carry tokens.
std::string UrlWithoutQuery(const std::string& url);

}  // namespace runlog
