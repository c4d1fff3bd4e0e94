// What a download report says, worked out from the report alone: the texts
// as UTF-8 and the bar's value. Plain C++; DownloadReport turns it into the
// window's wide text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DownloadReportText {
    // A progress report: the whole text. A failure: the text before the URL,
    // the URL as it came (UTF-8 in practice, but any bytes), the text after it.
    std::string text;
    std::string url;
    std::string textAfterUrl;
    bool hasValue = false;  // false: the bar keeps its value
    int value = 0;
    bool failure = false;
};

// The report for OnProgress(lpUrl, dTotal, dNow) while package nPackageIndex
// (0-based) of nPackageCount is fetched. A failure is a URL with -1.0, -1.0;
// nothing comes of a progress report whose total is 0.
std::optional<DownloadReportText> MakeDownloadReportText(int32_t language, const char* lpUrl, double dTotal,
                                                         double dNow, int32_t nPackageCount, int32_t nPackageIndex);
