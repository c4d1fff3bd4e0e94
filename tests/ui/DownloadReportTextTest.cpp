// The download report's texts and value as UTF-8, before they become window
// text (also built natively with sanitizers); the wide texts on screen are
// ui_logic_test's.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "ui/DownloadReportText.h"
#include "ui/MessageCatalogue.h"

namespace {

constexpr double kMiB = 1048576.0;

TEST(DownloadReportText, ProgressTextAndValue) {
    struct Case {
        int32_t language;
        double total, now;
        int32_t count, index;
        const char* text;
        int value;
    };
    const Case cases[] = {
        {kLangEnglish, 3 * kMiB, 1.5 * kMiB, 2, 0, "update 2 packages in total,now it's downloading No.1(1.50M/3.00M)",
         50},
        {kLangSimplifiedChinese, 4 * kMiB, kMiB, 5, 4,
         "\xe5\x85\xb1"
         "5\xe4\xb8\xaa\xe6\x9b\xb4\xe6\x96\xb0\xe6\x96\x87\xe4\xbb\xb6,\xe6\xad\xa3\xe5\x9c\xa8\xe4\xb8"
         "\x8b\xe8\xbd\xbd\xe7\xac\xac"
         "5\xe4\xb8\xaa\xe6\x96\x87\xe4\xbb\xb6(1.00M/4.00M)",
         25},
        // The last number the index can have is held, not wrapped.
        {kLangEnglish, 100, 50, INT_MAX, INT_MAX,
         "update 2147483647 packages in total,now it's downloading No.2147483647(0.00M/0.00M)", 50},
        // Far more than announced, and negative totals, stay within int.
        {kLangEnglish, 1e-300, 1e300, 1, 0, nullptr, INT_MAX},
        {kLangEnglish, -1e-300, 1e300, 1, 0, nullptr, INT_MIN},
        {kLangEnglish, std::numeric_limits<double>::infinity(), 5, 1, 0, nullptr, 0},
        {kLangEnglish, std::nan(""), 5, 1, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        auto report = MakeDownloadReportText(c.language, nullptr, c.total, c.now, c.count, c.index);
        ASSERT_TRUE(report.has_value()) << c.total;
        if (c.text) {
            EXPECT_EQ(report->text, c.text);
        }
        EXPECT_TRUE(report->url.empty());
        EXPECT_TRUE(report->textAfterUrl.empty());
        EXPECT_FALSE(report->failure);
        EXPECT_TRUE(report->hasValue);
        EXPECT_EQ(report->value, c.value) << c.now << "/" << c.total;
    }
}

TEST(DownloadReportText, FailureNamesTheUrlAfterUpdateFolder) {
    struct Case {
        int32_t language;
        const char* url;
        const char* before;
        const char* shown;
        const char* after;
    };
    const Case cases[] = {
        {kLangEnglish, "https://h/update/pkg_0a1b.zip", "Download ", "pkg_0a1b.zip", " failure"},
        {kLangEnglish, "https://h/files/pkg.zip", "Download ", "https://h/files/pkg.zip", " failure"},
        {kLangEnglish, "https://h/update/", "Download ", "", " failure"},
        // Bytes that are not UTF-8 are handed on as they came.
        {kLangEnglish, "https://h/update/\xb0\xfc.zip", "Download ", "\xb0\xfc.zip", " failure"},
        {kLangTraditionalChinese, "https://h/update/p.zip", "\xe4\xb8\x8b\xe8\xbc\x89\xe6\x96\x87\xe4\xbb\xb6 ",
         "p.zip", " \xe5\xa4\xb1\xe6\x95\x97"},
        // No catalogue for the language: the URL alone.
        {0, "https://h/update/p.zip", " ", "p.zip", " "},
    };
    for (const Case& c : cases) {
        auto report = MakeDownloadReportText(c.language, c.url, -1.0, -1.0, 2, 1);
        ASSERT_TRUE(report.has_value()) << c.url;
        EXPECT_EQ(report->text, c.before);
        EXPECT_EQ(report->url, c.shown);
        EXPECT_EQ(report->textAfterUrl, c.after);
        EXPECT_TRUE(report->failure) << "announced at once";
        EXPECT_FALSE(report->hasValue);
    }
}

TEST(DownloadReportText, NothingBeforeTheSizeIsKnown) {
    EXPECT_FALSE(MakeDownloadReportText(kLangEnglish, nullptr, 0, 0, 1, 0).has_value());
    EXPECT_FALSE(MakeDownloadReportText(kLangEnglish, "https://h/update/a.zip", 0, -1.0, 1, 0).has_value());
    // A failure needs its URL; without one the numbers are a progress report.
    auto report = MakeDownloadReportText(kLangEnglish, nullptr, -1.0, -1.0, 1, 0);
    ASSERT_TRUE(report.has_value());
    EXPECT_FALSE(report->failure);
    EXPECT_TRUE(report->hasValue);
    EXPECT_EQ(report->value, 100);
}

}  // namespace
