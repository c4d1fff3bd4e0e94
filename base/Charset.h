// Conversions between UTF-8, the ANSI code page and UTF-16 (Win32 code pages).
// Each reads its input up to the first zero byte; empty in, empty out.
#pragma once

#include <string>

std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8(const std::string& text);
// For display: texts go on screen through the wide-character functions.
std::wstring Utf8ToWide(const std::string& text);
std::wstring AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WideToAnsi(const std::wstring& text);

// Whether the ANSI code page spells the text exactly: every character has
// its own bytes (no default character, no best-fit look-alike) and those
// bytes read back as the same text. On true, *pAnsi holds the bytes.
bool AnsiSpells(const std::wstring& text, std::string* pAnsi = nullptr);

// The same conversions over the whole text, zero bytes included, in any code
// page (file names in archives, OEM text).
std::wstring CodePageToWide(unsigned codePage, const std::string& text);
std::string WideToCodePage(unsigned codePage, const std::wstring& text);
