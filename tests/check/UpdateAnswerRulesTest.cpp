// The answer rules as plain functions: which texts are a server time and an
// update answer, what is read from them, and the outcome (also built natively
// with sanitizers). The whole exchange is UpdateAnswerTest's.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "check/UpdateAnswer.h"

namespace {

TEST(AnswerRules, ServerTimeIsAZeroCodeAndA64BitIntegerTs) {
    struct Case {
        std::string text;
        bool ok;
        int64_t ts;
    };
    const Case cases[] = {
        {R"({"code":0,"ts":1700000000})", true, 1700000000},
        {R"({"ts":-9223372036854775808,"code":0})", true, INT64_MIN},
        {R"({"code":0,"ts":9223372036854775807})", true, INT64_MAX},
        {R"({"code":0,"ts":18446744073709551615})", false, 0},
        {R"({"code":0,"ts":-0})", true, 0},
        {R"({"code":0,"ts":1e2})", false, 0},
        {R"({"code":0,"ts":1.0})", false, 0},
        {R"({"code":-0.0,"ts":1})", false, 0},
        // The reader stops after the first value, as jsoncpp's classic reader does.
        {R"({"code":0,"ts":1} trailing)", true, 1},
        {R"({"code":0,"ts":1,"ts":2})", true, 2},
        {"{\"code\":0,\"ts\":1}\0{\"x\"", true, 1},
        {std::string(5000, '{'), false, 0},
        {std::string(5000, '['), false, 0},
        {R"({"code":0,"ts":"\ud800"})", false, 0},
    };
    for (const Case& c : cases) {
        int64_t ts = 77;
        EXPECT_EQ(ReadCodeAndTsText(c.text.c_str(), ts), c.ok) << c.text.substr(0, 60);
        EXPECT_EQ(ts, c.ok ? c.ts : 77) << c.text.substr(0, 60);
    }
    int64_t ts = 77;
    EXPECT_FALSE(ReadCodeAndTsText(nullptr, ts));
    EXPECT_EQ(ts, 77);
}

TEST(AnswerRules, UpdateAnswerMembersAreTextsBooleansOrAbsent) {
    struct Case {
        std::string text;
        bool ok;
        UpdateAnswerData data;
    };
    const Case cases[] = {
        {R"({"code":0,"data":{"ask_type":"2","ask_tip":"t","last_version":"3","sections":"https://h/a_1.zip"}})",
         true,
         {"2", "t", "3", "https://h/a_1.zip"}},
        {R"({"code":0,"data":{"ask_type":"1","ask_tip":null}})", true, {"1", "", "", ""}},
        {R"({"code":0,"data":{"ask_type":true,"sections":false}})", true, {"true", "", "", "false"}},
        {R"({"code":0,"data":{"ask_type":"0","ask_tip":"a\u0000b"}})", true, {"0", std::string("a\0b", 3), "", ""}},
        {R"({"code":0,"data":{"ask_type":""}})", false, {}},
        {R"({"code":0,"data":{"ask_type":0}})", false, {}},
        {R"({"code":0,"data":{"ask_type":"1","sections":["x"]}})", false, {}},
        {R"({"code":0,"data":{}})", false, {}},
        {R"({"code":0,"data":[]})", false, {}},
        {R"({"code":1,"data":{"ask_type":"1"}})", false, {}},
        {R"({"data":{"ask_type":"1"}})", false, {}},
        {R"({"code":0,"data":{"ask_type":"1"})", false, {}},
    };
    for (const Case& c : cases) {
        UpdateAnswerData data{"before", "before", "before", "before"};
        EXPECT_EQ(ReadUpdateAnswer(c.text.c_str(), data), c.ok) << c.text;
        const UpdateAnswerData expected = c.ok ? c.data : UpdateAnswerData{"before", "before", "before", "before"};
        EXPECT_EQ(data.askType, expected.askType) << c.text;
        EXPECT_EQ(data.askTip, expected.askTip) << c.text;
        EXPECT_EQ(data.lastVersion, expected.lastVersion) << c.text;
        EXPECT_EQ(data.sections, expected.sections) << c.text;
    }
    UpdateAnswerData data;
    EXPECT_FALSE(ReadUpdateAnswer(nullptr, data));
}

TEST(AnswerRules, OutcomeIsANoticeOrPackagesOrNothing) {
    struct Case {
        const char* askType;
        bool havePackages;
        bool fetch;
        const char* askTypeAfter;
        int32_t status;  // 0: left as it was
    };
    const Case cases[] = {
        {"1", true, false, "1", kStatusNotice},
        {"1", false, false, "1", kStatusNotice},
        {"0", true, true, "2", 0},
        {"2", false, false, "0", 0},
        {"x", true, true, "2", 0},
        {"10", false, false, "0", 0},
    };
    for (const Case& c : cases) {
        std::string askType = c.askType;
        int32_t status = 0;
        EXPECT_EQ(DecideOutcome(askType, c.havePackages, status), c.fetch) << c.askType;
        EXPECT_EQ(askType, c.askTypeAfter) << c.askType;
        EXPECT_EQ(status, c.status) << c.askType;
    }
}

}  // namespace
