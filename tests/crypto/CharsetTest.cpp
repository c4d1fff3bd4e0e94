// Code-page conversions; the program runs with LC_ALL=zh_CN.UTF-8, which gives
// Wine the ANSI code page 936 (GBK).
#include "base/Charset.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Checks that the conversions between UTF-8, the ANSI code page and UTF-16 keep the characters and
// stop at the first zero byte. Both tests share two characters spelled as raw bytes, so the
// expected values do not depend on how the compiler reads this source.
const std::string kUtf8Chinese = "\xe4\xb8\xad\xe6\x96\x87";  // "中文", 6 bytes
const std::string kGbkChinese = "\xd6\xd0\xce\xc4";            // the same in GBK, 4 bytes

TEST(Charset, RoundTripThroughTheChineseAnsiCodePage) {
    ASSERT_EQ(::GetACP(), 936u) << "run with LC_ALL=zh_CN.UTF-8 (ANSI code page 936)";
    EXPECT_EQ(Utf8ToAnsi(kUtf8Chinese), kGbkChinese);
    EXPECT_EQ(AnsiToUtf8(kGbkChinese), kUtf8Chinese);
    EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi("plain ASCII")), "plain ASCII");
    EXPECT_EQ(AnsiToWide(kGbkChinese), L"\u4e2d\u6587");
}

TEST(Charset, EmptyInAndCutAtTheFirstZeroByte) {
    // The explicit length 5 keeps the leading zero byte; without it the constructor would stop
    // there and append nothing.
    const std::string withZero = kUtf8Chinese + std::string("\0tail", 5);
    struct Case {
        std::string (*convert)(const std::string&);
        std::string input;
        std::string want;
    } cases[] = {
        {Utf8ToAnsi, "", ""},
        {AnsiToUtf8, "", ""},
        {Utf8ToAnsi, withZero, kGbkChinese},
        {AnsiToUtf8, kGbkChinese + std::string("\0tail", 5), kUtf8Chinese},
        {Utf8ToAnsi, std::string("\0abc", 4), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.convert(c.input), c.want);
    EXPECT_EQ(Utf8ToWide(withZero), L"\u4e2d\u6587");
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(WideToUtf8(L"\u4e2d\u6587\uff0c"), kUtf8Chinese + "\xef\xbc\x8c");
}

}  // namespace
