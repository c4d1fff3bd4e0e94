/*
 * Builds message-box text in UTF-8: the prompt converts both ANSI versions first, then fills the
 * catalogue's format through the general formatter.
 */
#include "app/FlowTexts.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "base/Charset.h"
#include "ui/Messages.h"

std::string FormatText(const char* lpFormat, ...) {
    va_list args;
    va_start(args, lpFormat);
    va_list sizing;
    va_copy(sizing, args);
    // This first pass only measures, and it uses up its argument list, hence the copy; args stays
    // fresh for the second pass. A zero length or a formatting error (negative) yields an empty
    // string.
    const int needed = std::vsnprintf(nullptr, 0, lpFormat, sizing);
    va_end(sizing);
    std::string result;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), lpFormat, args);
        result.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    return result;
}

std::string FormatUpgradePrompt(int32_t language, const std::string& curVersionAnsi,
                                const std::string& lastVersionAnsi) {
    std::string cur = AnsiToUtf8(curVersionAnsi);
    std::string last = AnsiToUtf8(lastVersionAnsi);
    if (curVersionAnsi == lastVersionAnsi) {
        last += "(" + GetMessageText(language, kMsgNew) + ")";
    }
    const std::string format = GetMessageText(language, kMsgUpgradePrompt);
    return FormatText(format.c_str(), cur.c_str(), last.c_str());
}
