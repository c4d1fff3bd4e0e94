/*
 * Looks up texts by language code and message id, and holds the process's current language. The
 * three tables run in parallel: a message must stand at the same position in each, and a printf
 * format must take the same arguments in the same order.
 */
#include "ui/MessageCatalogue.h"

namespace {

// Indexed by message id - 1. The source file is UTF-8, so are the literals.
const char* const kEnglish[kMessageCount] = {
    "Invalid User",
    "Download",
    "failure",
    "Exit all clients before upgrade.",
    "Exit all clients and try later.",
    "update %d packages in total,now it's downloading No.%d(%.2lfM/%.2lfM)",
    "Downloading",
    "Current Version : %s \r\nlatest Version : %s \r\nUpgrade?",
    "new",
    "Exit",
    "Timeout",
    "Data analysis error",
    "No updates",
};

// Leaving an entry out still compiles: later texts move up one id and the last slot becomes null,
// from which no std::string may be built.
const char* const kSimplifiedChinese[kMessageCount] = {
    "无效用户",
    "下载文件",
    "失败",
    "请先关闭客户端再升级",
    "当前程序正在运行，请稍后再试",  // full-width comma (U+FF0C)
    "共%d个更新文件,正在下载第%d个文件(%.2lfM/%.2lfM)",
    "下载中",
    "当前版本 : %s \r\n最新版本 : %s \r\n是否升级?",
    "新",
    "取消并退出",
    "后台连接失败",
    "后台数据错误,解析失败",
    "无更新数据",
};

const char* const kTraditionalChinese[kMessageCount] = {
    "無效用戶",
    "下載文件",
    "失敗",
    "請先關閉客戶端再升級",
    "當前程序正在運行，請稍後再試",  // full-width comma (U+FF0C)
    "共%d個更新文件,正在下載第%d個文件(%.2lfM/%.2lfM)",
    "下載中",
    "當前版本 : %s \r\n最新版本 : %s \r\n是否升級?",
    "新",
    "取消並退出",
    "後臺連接失敗",
    "後臺數據錯誤,解析失敗",
    "無更新數據",
};

const char* const* TableFor(int32_t language) {
    switch (language) {
    case kLangEnglish:
        return kEnglish;
    case kLangSimplifiedChinese:
        return kSimplifiedChinese;
    case kLangTraditionalChinese:
        return kTraditionalChinese;
    default:
        return nullptr;
    }
}

}  // namespace

// Returns a reference, so assigning to the call's result sets the language.
int32_t& CurrentLanguage() {
    static int32_t s_nLanguage = kLangEnglish;
    return s_nLanguage;
}

std::string GetMessageText(int32_t language, int id) {
    const char* const* table = TableFor(language);
    // Id 6 reads table[5], the progress format; ids 0 and 14 give an empty string.
    if (table == nullptr || id < 1 || id > kMessageCount) return std::string();
    return table[id - 1];
}
