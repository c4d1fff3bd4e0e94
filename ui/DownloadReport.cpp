#include "ui/DownloadReport.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "base/Charset.h"
#include "ui/DownloadReportText.h"
#include "ui/Messages.h"

namespace {

// URLs are ASCII in practice; bytes that are not UTF-8 are read in the ANSI
// code page rather than lost.
std::wstring UrlText(const char* lpText) {
    size_t length = std::strlen(lpText);
    if (length == 0 || length > INT_MAX) return std::wstring();
    // One invalid sequence makes this call return 0, which selects the ANSI code page for the
    // whole URL.
    UINT codePage = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, lpText, static_cast<int>(length), nullptr, 0) > 0
                        ? CP_UTF8
                        : CP_ACP;
    int n = ::MultiByteToWideChar(codePage, 0, lpText, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return std::wstring();
    // The length passed leaves out the terminator, so n does too and the string fits exactly.
    std::wstring wide(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(codePage, 0, lpText, static_cast<int>(length), wide.data(), n);
    return wide;
}

}  // namespace

std::optional<DownloadReport> MakeDownloadReport(int32_t language, const char* lpUrl, double dTotal, double dNow,
                                                 int32_t nPackageCount, int32_t nPackageIndex) {
    std::optional<DownloadReportText> said =
        MakeDownloadReportText(language, lpUrl, dTotal, dNow, nPackageCount, nPackageIndex);
    if (!said) return std::nullopt;
    DownloadReport report;
    report.text = Utf8ToWide(said->text) + UrlText(said->url.c_str()) + Utf8ToWide(said->textAfterUrl);
    report.failure = said->failure;
    report.hasValue = said->hasValue;
    report.value = said->value;
    return report;
}

std::wstring InitialDownloadText(int32_t language) {
    return GetMessageTextW(language, kMsgDownloading) + L"......";
}
