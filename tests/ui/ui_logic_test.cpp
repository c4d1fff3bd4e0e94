// The window layer's plain rules: report texts and values, picture variants,
// attribute values, layout arithmetic, control binding names and the report
// hand-over between threads.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "toolkit/Attributes.h"
#include "toolkit/Container.h"
#include "toolkit/ControlBinding.h"
#include "toolkit/Dpi.h"
#include "toolkit/Label.h"
#include "toolkit/LayoutXml.h"
#include "ui/DownloadReport.h"
#include "ui/Messages.h"
#include "ui/ReportMailbox.h"

namespace {

constexpr double kMiB = 1048576.0;

// One call and what it should report. The index counts from zero while the text counts from one,
// so index 2 reads "No.3".
struct ProgressCase {
    int32_t language;
    double total;
    double now;
    int32_t count;
    int32_t index;
    const wchar_t* text;
    int value;
};

TEST(DownloadReport, ProgressTextAndValue) {
    // The expected 28 in the first row shows that the percentage is cut, not rounded. Sizes are
    // shown in units of 1048576 bytes with two decimals, so 100 bytes read 0.00M.
    const ProgressCase cases[] = {
        // 29 / 100 * 100 is just below 29 in double precision.
        {kLangEnglish, 100, 29, 1, 0, L"update 1 packages in total,now it's downloading No.1(0.00M/0.00M)", 28},
        {kLangEnglish, 3 * kMiB, 1.5 * kMiB, 2, 0,
         L"update 2 packages in total,now it's downloading No.1(1.50M/3.00M)", 50},
        {kLangEnglish, 10 * kMiB, 10 * kMiB, 3, 2,
         L"update 3 packages in total,now it's downloading No.3(10.00M/10.00M)", 100},
        {kLangSimplifiedChinese, 3 * kMiB, 1.5 * kMiB, 2, 1,
         L"\u5171" L"2\u4e2a\u66f4\u65b0\u6587\u4ef6,\u6b63\u5728\u4e0b\u8f7d\u7b2c" L"2\u4e2a\u6587\u4ef6(1.50M/3.00M)", 50},
        {kLangTraditionalChinese, 4 * kMiB, kMiB, 5, 4,
         L"\u5171" L"5\u500b\u66f4\u65b0\u6587\u4ef6,\u6b63\u5728\u4e0b\u8f09\u7b2c" L"5\u500b\u6587\u4ef6(1.00M/4.00M)", 25},
        // A URL that comes with ordinary numbers is a progress report.
        {kLangEnglish, 200, 100, 1, 0, L"update 1 packages in total,now it's downloading No.1(0.00M/0.00M)", 50},
    };
    for (const ProgressCase& c : cases) {
        // A total of 200 marks the one row that passes a URL; a new row with that total would get
        // the URL too.
        auto report = MakeDownloadReport(c.language, c.total == 200 ? "https://h/update/a.zip" : nullptr, c.total,
                                         c.now, c.count, c.index);
        // ASSERT ends the test here, because the lines below dereference the optional.
        ASSERT_TRUE(report.has_value()) << c.total;
        EXPECT_EQ(report->text, c.text);
        EXPECT_TRUE(report->hasValue);
        EXPECT_EQ(report->value, c.value) << c.now << "/" << c.total;
    }
}

// With a total of 0 there is no percentage to form, so no report comes back, even when 5000 bytes
// have already arrived.
TEST(DownloadReport, NothingBeforeTheSizeIsKnown) {
    EXPECT_FALSE(MakeDownloadReport(kLangEnglish, nullptr, 0, 0, 1, 0).has_value());
    EXPECT_FALSE(MakeDownloadReport(kLangEnglish, nullptr, 0, 5000, 1, 0).has_value());
}

TEST(DownloadReport, FailureTexts) {
    struct Case {
        int32_t language;
        const char* url;
        const wchar_t* text;
    } cases[] = {
        {kLangEnglish, "https://cdn.example.com/update/pkg_0a1b.zip", L"Download pkg_0a1b.zip failure"},
        {kLangEnglish, "https://cdn.example.com/files/pkg.zip", L"Download https://cdn.example.com/files/pkg.zip failure"},
        // Only the first "/update/" counts, and case matters.
        {kLangEnglish, "https://h/update/v2/update/p.zip", L"Download v2/update/p.zip failure"},
        {kLangEnglish, "https://h/Update/p.zip", L"Download https://h/Update/p.zip failure"},
        {kLangSimplifiedChinese, "https://h/update/p.zip", L"\u4e0b\u8f7d\u6587\u4ef6 p.zip \u5931\u8d25"},
        {kLangTraditionalChinese, "https://h/update/p.zip", L"\u4e0b\u8f09\u6587\u4ef6 p.zip \u5931\u6557"},
    };
    for (const auto& c : cases) {
        auto report = MakeDownloadReport(c.language, c.url, -1.0, -1.0, 2, 1);
        ASSERT_TRUE(report.has_value()) << c.url;
        EXPECT_EQ(report->text, c.text);
        EXPECT_TRUE(report->failure);
        EXPECT_FALSE(report->hasValue) << "a failure keeps the bar";
    }
}

TEST(DownloadReport, ValuesOutsideIntAreHeld) {
    // More bytes than announced by far must not overflow the conversion.
    auto report = MakeDownloadReport(kLangEnglish, nullptr, 1e-300, 1e300, 1, 0);
    // 1e300 / 1e-300 is beyond the range of double and becomes infinity. Converting that to int is
    // undefined, so the value has to be limited first.
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->value, INT_MAX);
}

TEST(DownloadReport, InitialText) {
    EXPECT_EQ(InitialDownloadText(kLangEnglish), L"Downloading......");
    EXPECT_EQ(InitialDownloadText(kLangSimplifiedChinese), L"\u4e0b\u8f7d\u4e2d......");
    EXPECT_EQ(InitialDownloadText(kLangTraditionalChinese), L"\u4e0b\u8f09\u4e2d......");
}

// The scale is dpi * 100 / 96 as a whole number: 106 dpi is 110.4 and gives 110. At 100 the
// picture keeps its plain name; other scales put "@scale" before the extension.
TEST(Dpi, ScaleAndPictureVariants) {
    const struct {
        int dpi;
        int scale;
        const char* splash;
    } cases[] = {
        {96, 100, "SplashScreen.png"},       {120, 125, "SplashScreen@125.png"}, {144, 150, "SplashScreen@150.png"},
        {168, 175, "SplashScreen@175.png"},  {192, 200, "SplashScreen@200.png"}, {106, 110, "SplashScreen@110.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toolkit::ScaleFromDpi(c.dpi), c.scale) << c.dpi;
        EXPECT_EQ(toolkit::VariantImageName("SplashScreen.png", c.scale), c.splash);
    }
    // Without an extension the suffix goes to the end. A dot in a folder name does not start an
    // extension, and of several dots in a file name the last one counts.
    EXPECT_EQ(toolkit::VariantImageName("noext", 150), "noext@150");
    EXPECT_EQ(toolkit::VariantImageName("dir.v/file", 125), "dir.v/file@125");
    EXPECT_EQ(toolkit::VariantImageName("a.b.png", 200), "a.b@200.png");
    EXPECT_EQ(toolkit::ScaleValue(476, 150), 714);
    EXPECT_EQ(toolkit::ScaleValue(247, 150), 371);  // MulDiv rounds half up
}

TEST(Attributes, Values) {
    auto size = toolkit::ParseSize("476,247");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->cx, 476);
    EXPECT_EQ(size->cy, 247);
    // Spaces around the numbers are accepted.
    auto rc = toolkit::ParseRect(" 16, 0,46 ,0");
    ASSERT_TRUE(rc);
    EXPECT_EQ(rc->left, 16);
    EXPECT_EQ(rc->right, 46);
    // Too few or too many numbers, letters, an empty element and a number too large for 32 bits
    // are all refused, not read in part.
    for (const char* bad : {"", "1", "1,2,3", "a,b", "1,,2", "99999999999,1"}) {
        EXPECT_FALSE(toolkit::ParseSize(bad)) << bad;
    }
    EXPECT_FALSE(toolkit::ParseRect("0,0,0"));

    EXPECT_EQ(toolkit::ParseColor("#BF17377A"), 0xBF17377Au);
    EXPECT_EQ(toolkit::ParseColor("#ffffffff"), 0xFFFFFFFFu);
    // Six digits carry no alpha, so the colour becomes opaque (FF in the top byte).
    EXPECT_EQ(toolkit::ParseColor("#17377A"), 0xFF17377Au);
    // In order: no "#", seven digits, digits that are not hexadecimal, and nothing at all.
    for (const char* bad : {"BF17377A", "#BF17377", "#GG000000", ""}) EXPECT_FALSE(toolkit::ParseColor(bad)) << bad;

    // Case is ignored but the whole word has to match; "1" does not count as true.
    EXPECT_TRUE(toolkit::ParseBool("true"));
    EXPECT_TRUE(toolkit::ParseBool("TRUE"));
    EXPECT_FALSE(toolkit::ParseBool("1"));
    EXPECT_FALSE(toolkit::ParseBool("truex"));

    EXPECT_EQ(toolkit::ParseImageFile("file='bg.png'"), "bg.png");
    EXPECT_EQ(toolkit::ParseImageFile("bg.png"), "bg.png");
    EXPECT_EQ(toolkit::ParseImageFile("file='bg.png' dest='0,0,1,1'"), "bg.png");
    // A quote that is never closed gives no name at all, not the rest of the text.
    EXPECT_EQ(toolkit::ParseImageFile("file='bg.png"), "");
}

// Each item is a size followed by the padding before and after it; size 0 means a share of what is
// left. At 100 % that is 247 - 16 - 10 = 221. In the padded case 101 - 20 - 5 - 5 = 71 is split
// into 35 and 36, the later item taking the odd pixel.
TEST(Layout, AxisArrangement) {
    using Spans = std::vector<std::pair<int, int>>;
    // The progress window at 100 % and 150 %: the rows sit at the bottom.
    EXPECT_EQ(toolkit::ArrangeAxis(0, 247, {{0, 0, 0}, {16, 0, 0}, {10, 0, 0}}), (Spans{{0, 221}, {221, 237}, {237, 247}}));
    EXPECT_EQ(toolkit::ArrangeAxis(0, 371, {{0, 0, 0}, {24, 0, 0}, {15, 0, 0}}), (Spans{{0, 332}, {332, 356}, {356, 371}}));
    // Padding along the axis, and two shared items splitting the odd pixel.
    EXPECT_EQ(toolkit::ArrangeAxis(10, 101, {{0, 0, 0}, {20, 5, 5}, {0, 0, 0}}), (Spans{{10, 45}, {50, 70}, {75, 111}}));
    // Fixed items longer than the space: shared ones get nothing.
    EXPECT_EQ(toolkit::ArrangeAxis(0, 20, {{0, 0, 0}, {30, 0, 0}}), (Spans{{0, 0}, {0, 30}}));
}

TEST(Layout, ProgressFill) {
    CProgressUI bar;
    // The filled width is cut, not rounded: 28 % of 414 is 115.92 and gives 115, and 50 % of 621
    // is 310.5 and gives 310. Values outside 0 to 100 act as the nearest limit.
    const struct {
        int value;
        int width;
        int filled;
    } cases[] = {{28, 414, 115}, {50, 414, 207}, {0, 414, 0}, {100, 414, 414}, {150, 414, 414}, {-5, 414, 0}, {50, 621, 310}};
    for (const auto& c : cases) {
        bar.SetValue(c.value);
        EXPECT_EQ(bar.FilledWidth(c.width), c.filled) << c.value;
    }
    // The limit also shows in the stored value, not only in the drawn width.
    bar.SetValue(150);
    EXPECT_EQ(bar.GetValue(), 100);
}

TEST(Layout, XmlDocuments) {
    const char layout[] =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<Window size=\"476,247\" caption=\"0,0,0,247\">\n"
        "  <Font id=\"0\" name=\"\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91\" size=\"12\" default=\"true\"/>\n"
        "  <VerticalLayout name=\"background\"><HorizontalLayout/><Label name=\"downloadtext\" "
        "text=\"&lt;a&gt;\"/></VerticalLayout>\n"
        "</Window>\n";
    std::string error;
    // The length leaves out the terminating zero, which is no part of the document.
    auto root = toolkit::ParseLayoutXml(layout, sizeof(layout) - 1, &error);
    ASSERT_TRUE(root) << error;
    EXPECT_EQ(root->name, "Window");
    ASSERT_NE(root->Find("size"), nullptr);
    EXPECT_EQ(*root->Find("size"), "476,247");
    ASSERT_EQ(root->children.size(), 2u);
    // The UTF-8 bytes of the font name have to come through unchanged.
    EXPECT_EQ(*root->children[0].Find("name"), "\xe5\xbe\xae\xe8\xbd\xaf\xe9\x9b\x85\xe9\xbb\x91");
    const auto& vertical = root->children[1];
    ASSERT_EQ(vertical.children.size(), 2u);
    // Entities in attribute values are decoded.
    EXPECT_EQ(*vertical.children[1].Find("text"), "<a>");

    // Nothing, an unclosed element, a wrong end tag, two roots and plain text: each has to fail
    // and also give a reason.
    for (const char* bad : {"", "<Window>", "<Window></Win>", "<a/><b/>", "not xml"}) {
        std::string why;
        EXPECT_FALSE(toolkit::ParseLayoutXml(bad, std::strlen(bad), &why)) << bad;
        EXPECT_FALSE(why.empty());
    }
    // This document is well formed; it is refused for its nesting depth of 100 alone. The call
    // also shows that the error argument may be left out.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "<a>";
    for (int i = 0; i < 100; ++i) deep += "</a>";
    EXPECT_FALSE(toolkit::ParseLayoutXml(deep.data(), deep.size()));
}

// The "m_p" prefix is dropped and the rest put in lower case; a name without the prefix is only
// put in lower case.
TEST(Binding, MemberNames) {
    EXPECT_EQ(toolkit::ControlNameForMember("m_pProgress"), L"progress");
    EXPECT_EQ(toolkit::ControlNameForMember("m_pDownLoadText"), L"downloadtext");
    EXPECT_EQ(toolkit::ControlNameForMember("Plain"), L"plain");
}

TEST(ReportMailbox, HandsOverEveryReportInOrder) {
    CReportMailbox box;
    // Push returns true only when the box was empty, which is when the reader needs waking. The
    // second report joins a batch already announced, so it returns false.
    EXPECT_TRUE(box.Push({L"a", false, 0}));
    EXPECT_FALSE(box.Push({L"b", true, 1}));
    auto taken = box.TakeAll();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].text, L"a");
    EXPECT_EQ(taken[1].text, L"b");
    // TakeAll leaves the box empty, so the next Push announces again.
    EXPECT_TRUE(box.TakeAll().empty());
    EXPECT_TRUE(box.Push({L"c", false, 0})) << "empty again";

    // A writer thread against a reader that keeps taking: nothing is lost,
    // nothing comes twice, the order holds, and every batch was announced.
    CReportMailbox busy;
    constexpr int kCount = 200000;
    std::atomic<int> wakeUps{0};
    std::thread writer([&] {
        // The value doubles as a sequence number, so the reader can check order and completeness
        // from it.
        for (int i = 0; i < kCount; ++i) {
            if (busy.Push({L"", true, i})) wakeUps.fetch_add(1);
        }
    });
    std::vector<int> seen;
    int batches = 0;
    while (static_cast<int>(seen.size()) < kCount) {
        auto batch = busy.TakeAll();
        // Empty takes are left out, since no Push announced them.
        if (!batch.empty()) ++batches;
        for (const auto& r : batch) seen.push_back(r.value);
    }
    // Joined before wakeUps is read: the reader may take the last report before the writer has
    // counted its Push.
    writer.join();
    // Position i holding value i rules out a gap, a repeat and a swap at once.
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    // Each batch starts with one Push into an empty box and ends with one non-empty take, so the
    // two counts must agree.
    EXPECT_EQ(wakeUps.load(), batches);
}

}  // namespace
