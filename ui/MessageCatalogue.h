// The message catalogue: 13 texts in English, Simplified and Traditional
// Chinese, as UTF-8. Plain C++: the report texts are worked out from it
// without Windows, and tested natively too.
#pragma once

#include <cstdint>
#include <string>

enum : int32_t { kLangEnglish = 1, kLangSimplifiedChinese = 2, kLangTraditionalChinese = 3 };

// The catalogue's message ids.
enum : int {
    kMsgInvalidUser = 1,
    kMsgDownload = 2,
    kMsgFailure = 3,
    kMsgClientRunning = 4,  // packages pending while the client runs
    kMsgAnotherUpdater = 5,
    kMsgProgress = 6,  // printf format: package count, number, MiB done, MiB total
    kMsgDownloading = 7,
    kMsgUpgradePrompt = 8,  // printf format: installed version, latest version
    kMsgNew = 9,
    kMsgExit = 10,  // the prompt's Cancel button
    kMsgRequestFailed = 11,
    kMsgUnusableAnswer = 12,
    kMsgNoUpdates = 13,
    kMessageCount = 13,
};

// The process-wide language code (1 until start-up sets it).
int32_t& CurrentLanguage();

// Text of message id (1..13) in language (1..3) as UTF-8; empty otherwise.
// The texts are kept in UTF-8 so that they show right whatever the ANSI code
// page; they reach the screen through the wide-character functions.
std::string GetMessageText(int32_t language, int id);
