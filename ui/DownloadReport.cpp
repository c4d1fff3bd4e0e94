#include "ui/DownloadReport.h"

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Charset.h"
#include "ui/Messages.h"

namespace {

constexpr double kBytesPerMegabyte = 1048576.0;

// URLs are ASCII in practice; bytes that are not UTF-8 are read in the ANSI
// code page rather than lost.
std::wstring UrlText(const char* lpText) {
    size_t length = std::strlen(lpText);
    if (length == 0 || length > INT_MAX) return std::wstring();
    UINT codePage = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, lpText, static_cast<int>(length), nullptr, 0) > 0
                        ? CP_UTF8
                        : CP_ACP;
    int n = ::MultiByteToWideChar(codePage, 0, lpText, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, lpText, static_cast<int>(length), wide.data(), n);
    return wide;
}

// Truncates toward zero; values beyond int are held at its ends.
int TruncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

std::string FormatProgress(const std::string& format, int count, int number, double now, double total) {
    int n = std::snprintf(nullptr, 0, format.c_str(), count, number, now, total);
    if (n <= 0) return std::string();
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), count, number, now, total);
    text.resize(static_cast<size_t>(n));
    return text;
}

}  // namespace

std::optional<DownloadReport> MakeDownloadReport(int32_t language, const char* lpUrl, double dTotal, double dNow,
                                                 int32_t nPackageCount, int32_t nPackageIndex) {
    DownloadReport report;
    if (lpUrl && dTotal == -1.0 && dNow == -1.0) {
        const char* tail = std::strstr(lpUrl, "/update/");
        tail = tail ? tail + std::strlen("/update/") : lpUrl;
        report.text = GetMessageTextW(language, kMsgDownload) + L" " + UrlText(tail) + L" " +
                      GetMessageTextW(language, kMsgFailure);
        return report;
    }
    if (dTotal == 0) return std::nullopt;
    int number = nPackageIndex < INT_MAX ? nPackageIndex + 1 : INT_MAX;
    report.text = Utf8ToWide(FormatProgress(GetMessageText(language, kMsgProgress), nPackageCount, number,
                                            dNow / kBytesPerMegabyte, dTotal / kBytesPerMegabyte));
    report.hasValue = true;
    report.value = TruncateToInt(dNow / dTotal * 100);
    return report;
}

std::wstring InitialDownloadText(int32_t language) {
    return GetMessageTextW(language, kMsgDownloading) + L"......";
}
