// The message catalogue as the windows use it: wide texts, and the language
// from the Windows UI language.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "ui/MessageCatalogue.h"

// GetMessageText as UTF-16, for the screen.
std::wstring GetMessageTextW(int32_t language, int id);

// Language code for a UI language identifier (primary language in the low
// 10 bits, sublanguage in the high 6 bits).
int32_t LanguageFromLangId(LANGID langId);
