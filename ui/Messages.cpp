#include "ui/Messages.h"

#include "base/Charset.h"

std::wstring GetMessageTextW(int32_t language, int id) {
    return Utf8ToWide(GetMessageText(language, id));
}

int32_t LanguageFromLangId(LANGID langId) {
    const unsigned primary = langId & 0x3FFu;
    const unsigned sub = langId >> 10;
    if (primary != LANG_CHINESE) return kLangEnglish;
    // Taiwan, Hong Kong, Singapore and Macau read Traditional Chinese (the
    // system's own sublanguage ids; Singapore is listed with them here).
    if (sub == SUBLANG_CHINESE_TRADITIONAL || sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_SINGAPORE ||
        sub == SUBLANG_CHINESE_MACAU)
        return kLangTraditionalChinese;
    return kLangSimplifiedChinese;
}
