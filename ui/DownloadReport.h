// What a download report shows in the progress window: the status text and
// the bar's value, worked out from the report alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DownloadReport {
    std::wstring text;
    bool hasValue = false;  // false: the bar keeps its value
    int value = 0;
    bool failure = false;  // a package that could not be fetched
};

// The report for OnProgress(lpUrl, dTotal, dNow) while package nPackageIndex
// (0-based) of nPackageCount is fetched. A failure is a URL with -1.0, -1.0;
// nothing comes of a progress report whose total is 0.
std::optional<DownloadReport> MakeDownloadReport(int32_t language, const char* lpUrl, double dTotal, double dNow,
                                                 int32_t nPackageCount, int32_t nPackageIndex);

// The status text the window starts with.
std::wstring InitialDownloadText(int32_t language);
