#include "ui/DownloadReportText.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ui/MessageCatalogue.h"

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

// A failure shows the URL from after its first "/update/" on.
constexpr char kUpdateFolder[] = "/update/";

// Truncates toward zero; values beyond int are held at its ends.
int TruncateToInt(double value) {
    // NaN would pass both comparisons below, and casting it to int is undefined.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

std::string FormatProgress(const std::string& format, int count, int number, double now, double total) {
    // The first call only measures. The format must take two ints and two doubles in this order;
    // an empty one gives 0 and so an empty text.
    int n = std::snprintf(nullptr, 0, format.c_str(), count, number, now, total);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), count, number, now, total);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

std::optional<DownloadReportText> MakeDownloadReportText(int32_t language, const char* lpUrl, double dTotal,
                                                         double dNow, int32_t nPackageCount, int32_t nPackageIndex) {
    DownloadReportText report;
    if (lpUrl && dTotal == -1.0 && dNow == -1.0) {
        const char* tail = std::strstr(lpUrl, kUpdateFolder);
        tail = tail ? tail + std::strlen(kUpdateFolder) : lpUrl;
        report.text = GetMessageText(language, kMsgDownload) + " ";
        report.url = tail;
        report.textAfterUrl = " " + GetMessageText(language, kMsgFailure);
        report.failure = true;
        return report;
    }
    if (dTotal == 0) return std::nullopt;
    int number = nPackageIndex < INT_MAX ? nPackageIndex + 1 : INT_MAX;
    report.text = FormatProgress(GetMessageText(language, kMsgProgress), nPackageCount, number,
                                 dNow / kBytesPerMegabyte, dTotal / kBytesPerMegabyte);
    report.hasValue = true;
    report.value = TruncateToInt(dNow / dTotal * 100);
    return report;
}
