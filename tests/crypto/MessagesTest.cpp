// The message catalogue (UTF-8 texts) and the language decision.
#include "ui/Messages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// [id - 1][language - 1], as the product's texts must read on screen.
const char* const kCatalogue[13][3] = {
    {"Invalid User", "无效用户", "無效用戶"},
    {"Download", "下载文件", "下載文件"},
    {"failure", "失败", "失敗"},
    {"Exit all clients before upgrade.", "请先关闭客户端再升级", "請先關閉客戶端再升級"},
    {"Exit all clients and try later.", "当前程序正在运行\xef\xbc\x8c请稍后再试",
     "當前程序正在運行\xef\xbc\x8c請稍後再試"},
    {"update %d packages in total,now it's downloading No.%d(%.2lfM/%.2lfM)",
     "共%d个更新文件,正在下载第%d个文件(%.2lfM/%.2lfM)", "共%d個更新文件,正在下載第%d個文件(%.2lfM/%.2lfM)"},
    {"Downloading", "下载中", "下載中"},
    {"Current Version : %s \r\nlatest Version : %s \r\nUpgrade?", "当前版本 : %s \r\n最新版本 : %s \r\n是否升级?",
     "當前版本 : %s \r\n最新版本 : %s \r\n是否升級?"},
    {"new", "新", "新"},
    {"Exit", "取消并退出", "取消並退出"},
    {"Timeout", "后台连接失败", "後臺連接失敗"},
    {"Data analysis error", "后台数据错误,解析失败", "後臺數據錯誤,解析失敗"},
    {"No updates", "无更新数据", "無更新數據"},
};

// Uses message 8 itself as the format string, so the text in each language must take exactly two
// %s, the installed version before the latest. snprintf cuts a longer result to 255 bytes and the
// terminator.
std::string Format8(int language, const char* installed, const char* latest) {
    char text[256] = {};
    std::snprintf(text, sizeof text, GetMessageText(language, 8).c_str(), installed, latest);
    return text;
}

// Always returns one line more than there are breaks, because the rest after the last break is
// added even when empty. For "a\r\nb" the break is found at 1, "a" is stored, the search goes on
// from 3, and "b" is the rest.
std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    lines.push_back(text.substr(start));
    return lines;
}

TEST(Messages, CatalogueOverEveryIdAndLanguage) {
    // Both loops run past each end of the valid range: 6 languages by 16 ids make 96 pairs, of
    // which 39 have a text and the others must give an empty string.
    for (int language = -1; language <= 4; ++language) {
        for (int id = -1; id <= 14; ++id) {
            const bool known = language >= 1 && language <= 3 && id >= 1 && id <= 13;
            const std::string want = known ? kCatalogue[id - 1][language - 1] : "";
            EXPECT_EQ(GetMessageText(language, id), want) << "language " << language << ", id " << id;
        }
    }
    EXPECT_EQ(GetMessageText(2, 10), "取消并退出");
    EXPECT_EQ(GetMessageText(3, 10), "取消並退出");
    // Numbers far outside the table must give an empty text too, not just the neighbours of its
    // edges.
    EXPECT_EQ(GetMessageText(1000, 1), "");
    EXPECT_EQ(GetMessageText(1, -1000), "");
}

TEST(Messages, WideTextsCarryTheSameCharacters) {
    // The escapes name the UTF-16 units directly, so a wrong conversion from the UTF-8 catalogue
    // shows up here.
    EXPECT_EQ(GetMessageTextW(2, 10), L"\u53d6\u6d88\u5e76\u9000\u51fa");
    EXPECT_EQ(GetMessageTextW(3, 10), L"\u53d6\u6d88\u4e26\u9000\u51fa");
    // The comma of message 5 is the full-width one in both Chinese texts.
    for (int language : {2, 3}) {
        const std::wstring text = GetMessageTextW(language, 5);
        // Eight characters, the comma at index 8 and five more characters make 14.
        EXPECT_EQ(text.size(), 14u);
        EXPECT_EQ(text.find(L'\uff0c'), 8u);
        EXPECT_EQ(text.find(L','), std::wstring::npos);
    }
    EXPECT_EQ(GetMessageTextW(1, 8), L"Current Version : %s \r\nlatest Version : %s \r\nUpgrade?");
    EXPECT_EQ(GetMessageTextW(0, 1), L"");
}

TEST(Messages, PromptFormatsToThreeLines) {
    EXPECT_EQ(Format8(1, "1.2", "1.3"), "Current Version : 1.2 \r\nlatest Version : 1.3 \r\nUpgrade?");
    struct Case {
        int language;
        std::vector<std::string> lines;
    } cases[] = {
        {1, {"Current Version : 1.2 ", "latest Version : 1.3 ", "Upgrade?"}},
        {2, {"当前版本 : 1.2 ", "最新版本 : 1.3 ", "是否升级?"}},
        {3, {"當前版本 : 1.2 ", "最新版本 : 1.3 ", "是否升級?"}},
    };
    for (const Case& c : cases) {
        const std::string text = Format8(c.language, "1.2", "1.3");
        EXPECT_EQ(SplitCrLf(text), c.lines) << "language " << c.language;
        // The first break must have a space before it: in the English text the space is at 21 and
        // the CR at 22.
        EXPECT_EQ(text.find(" \r\n"), text.find("\r\n") - 1);
        EXPECT_EQ(text.find("  \r\n"), std::string::npos);
        EXPECT_EQ(text.find_first_of("\r\n"), text.find("\r\n"));  // no lone CR or LF
    }
}

TEST(Messages, LanguageCodeStartsAsEnglishAndIsWritable) {
    // This expects that nothing earlier in the process has changed the language. The value
    // outlives the test, so English is put back at the end for whatever runs next.
    EXPECT_EQ(CurrentLanguage(), kLangEnglish);
    CurrentLanguage() = kLangTraditionalChinese;
    EXPECT_EQ(CurrentLanguage(), kLangTraditionalChinese);
    CurrentLanguage() = kLangEnglish;
}

// Within Chinese, the sublanguages without a name here (0, 6 and 63, the highest that 6 bits hold)
// fall to Simplified, and other primary languages fall to English.
TEST(LanguageFromLangId, ChineseSublanguagesAndEverythingElse) {
    struct Case {
        unsigned primary;
        unsigned sub;
        int32_t want;
    } cases[] = {
        {LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED, 2},     // PRC
        {LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL, 3},    // Taiwan
        {LANG_CHINESE, SUBLANG_CHINESE_HONGKONG, 3},
        {LANG_CHINESE, SUBLANG_CHINESE_SINGAPORE, 3},      // Singapore reads Traditional
        {LANG_CHINESE, SUBLANG_CHINESE_MACAU, 3},
        {LANG_CHINESE, 0, 2},
        {LANG_CHINESE, 6, 2},
        {LANG_CHINESE, 63, 2},
        {LANG_ENGLISH, SUBLANG_ENGLISH_US, 1},
        {LANG_GERMAN, SUBLANG_GERMAN, 1},
        {LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN, 1},
        {0, 0, 1},
        {0x104, 1, 1},  // primary languages have 10 bits: 0x104 is not Chinese
        {0x3ff, 1, 1},
    };
    for (const Case& c : cases) {
        // MAKELANGID puts the sublanguage above the low 10 bits, so 0x104 with 1 gives 0x0504. A
        // test of the low byte alone would see 0x04 there and take it for Chinese.
        const LANGID id = MAKELANGID(c.primary, c.sub);
        EXPECT_EQ(LanguageFromLangId(id), c.want) << std::hex << "0x" << id;
    }
}

}  // namespace
