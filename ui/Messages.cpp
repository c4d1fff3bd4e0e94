#include "ui/Messages.h"

#include "base/Charset.h"

std::wstring GetMessageTextW(int32_t language, int id) {
    return Utf8ToWide(GetMessageText(language, id));
}

int32_t LanguageFromLangId(LANGID langId) {
    const unsigned primary = langId & 0x3FFu;
    const unsigned sub = langId >> 10;
    if (primary != LANG_CHINESE) return kLangEnglish;
    // Taiwan, Hong Kong, Singapore and Macau read Traditional Chinese.
    if (sub == 1 || sub == 3 || sub == 4 || sub == 5) return kLangTraditionalChinese;
    return kLangSimplifiedChinese;
}
