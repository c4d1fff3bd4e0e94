// Texts of the update flow's message boxes, as UTF-8.
#pragma once

#include <cstdint>
#include <string>

// The confirmation prompt: message 8 with the installed and the latest version
// (both in the ANSI code page); "(", message 9 and ")" follow the latest
// version when the two are byte-for-byte equal.
std::string FormatUpgradePrompt(int32_t language, const std::string& curVersionAnsi,
                                const std::string& lastVersionAnsi);

// printf-style formatting of a UTF-8 format with UTF-8 string arguments, with
// no length limit.
std::string FormatText(const char* lpFormat, ...);
