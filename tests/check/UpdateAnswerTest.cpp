// The service's answers turned into the run's context: validation, stored
// fields, the outcome and the error code, without a network.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>  // Handles.h needs the COM declarations under WIN32_LEAN_AND_MEAN

#include <fstream>
#include <string>
#include <vector>

#include "lib/TempFolder.h"
#include "check/UpdateAnswer.h"
#include "check/UpdateCheck.h"

namespace {

using Urls = std::vector<std::string>;

const char kHeaders[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 99\r\n\r\n";

std::string Answer(const std::string& data, const std::string& head = R"("code":0,"ts":1700000000)") {
    return "{" + head + R"(,"data":)" + data + "}";
}

struct OutcomeCase {
    const char* what;
    bool posted;
    std::string body;
    bool result;
    int error;  // 7: left as the caller set it
    std::string askType;
    int status;
    std::string askTip;
    std::string lastVersion;
    Urls packages;
    std::string headers = kHeaders;
};

// The context before the check: tip and version from an earlier answer.
const char kTip[] = "previous tip";
const char kVersion[] = "1.0";

std::vector<OutcomeCase> OutcomeCases() {
    const std::string full =
        R"({"ask_type":"0","ask_tip":"tip","last_version":"3.0","sections":"https://h/a_0123.zip;https://h/c_1.zip"})";
    const Urls none;
    const Urls c1 = {"https://h/c_1.zip"};
    auto rejected = [&](const char* what, std::string body) {
        return OutcomeCase{what, true, std::move(body), false, -2, "0", 4, kTip, kVersion, none};
    };
    auto accepted = [&](const char* what, std::string body, bool result, std::string askType, int status,
                        std::string tip, std::string version, Urls packages) {
        return OutcomeCase{what, true, std::move(body), result, 7, std::move(askType), status, std::move(tip),
                           std::move(version), std::move(packages)};
    };
    std::vector<OutcomeCase> cases = {
        {"the update request failed", false, "", false, -1, "0", 4, kTip, kVersion, none},
        rejected("code 1 with a complete data member", Answer(full, R"("code":1,"ts":1)")),
        rejected("no ts", Answer(full, R"("code":0)")),
        rejected("a null ts", Answer(full, R"("code":0,"ts":null)")),
        rejected("no code", Answer(full, R"("ts":1)")),
        rejected("no data", R"({"code":0,"ts":1})"),
        rejected("a null data", R"({"code":0,"ts":1,"data":null})"),
        rejected("no ask_type", Answer(R"({"ask_tip":"new","sections":"https://h/c_1.zip"})")),
        rejected("a null ask_type", Answer(R"({"ask_type":null,"ask_tip":"new"})")),
        rejected("an empty ask_type", Answer(R"({"ask_type":"","ask_tip":"new","last_version":"9"})")),
        accepted("ask_type 0 with two new packages",
                 Answer(R"({"ask_type":"0","ask_tip":"tip","last_version":"3.0","sections":"https://h/c_1.zip;https://h/d_2.zip"})"),
                 true, "2", 4, "tip", "3.0", {"https://h/c_1.zip", "https://h/d_2.zip"}),
        accepted("ask_type 2 with every package recorded",
                 Answer(R"({"ask_type":"2","sections":"https://h/a_0123.zip;https://h/b_4567.zip?v=1"})"), false, "0",
                 4, kTip, kVersion, none),
        accepted("ask_type 1 with a notice: packages are still selected",
                 Answer(R"({"ask_type":"1","ask_tip":"Closed until noon","sections":"https://h/c_1.zip"})"), false,
                 "1", 3, "Closed until noon", kVersion, c1),
        accepted("an empty ask_tip and last_version keep the previous values",
                 Answer(R"({"ask_type":"0","ask_tip":"","last_version":""})"), false, "0", 4, kTip, kVersion, none),
        accepted("any other ask_type decides by the packages", Answer(R"({"ask_type":"x","sections":"c_1.zip;"})"),
                 false, "0", 4, kTip, kVersion, none),
        accepted("other members are ignored", R"({"msg":"ok","code":0,"ts":1,"data":)" + full.substr(0, full.size() - 1) +
                 R"(,"extra":[1,{}]},"more":{}})", true, "2", 4, "tip", "3.0", c1),
        accepted("a ts after 2038", Answer(full, R"("code":0,"ts":4102444800)"), true, "2", 4, "tip", "3.0", c1),
        accepted("the smallest 64-bit ts", Answer(full, R"("code":0,"ts":-9223372036854775808)"), true, "2", 4, "tip",
                 "3.0", c1),
        accepted("the largest 64-bit ts", Answer(full, R"("code":0,"ts":9223372036854775807)"), true, "2", 4, "tip",
                 "3.0", c1),
        rejected("a ts past 64 bits", Answer(full, R"("code":0,"ts":9223372036854775808)")),
        rejected("a ts far past 64 bits", Answer(full, R"("code":0,"ts":1e300)")),
        rejected("a ts with a fraction", Answer(full, R"("code":0,"ts":1700000000.5)")),
        rejected("a boolean ts", Answer(full, R"("code":0,"ts":true)")),
        rejected("a boolean code", Answer(full, R"("code":false,"ts":1)")),
        rejected("a string ts", Answer(full, R"("code":0,"ts":"1")")),
        rejected("an array ts", Answer(full, R"("code":0,"ts":[1])")),
        rejected("an object ts", Answer(full, R"("code":0,"ts":{})")),
        rejected("a string code", Answer(full, R"("code":"0","ts":1)")),
        rejected("an array code", Answer(full, R"("code":[0],"ts":1)")),
        rejected("an object code", Answer(full, R"("code":{},"ts":1)")),
        rejected("a code of 2^32, zero in its low 32 bits", Answer(full, R"("code":4294967296,"ts":1)")),
        rejected("a code past 64 bits", Answer(full, R"("code":1e300,"ts":1)")),
        rejected("a root array", "[0,1]"),
        rejected("a root string", R"("code")"),
        rejected("a root number", "0"),
        rejected("a root null", "null"),
        rejected("not JSON", "<html><body>Bad gateway</body></html>"),
        rejected("an empty body", ""),
        rejected("nesting deep enough to stop the reader", std::string(100000, '[') + std::string(100000, ']')),
        rejected("a string data", R"({"code":0,"ts":1,"data":"ask_type"})"),
        rejected("an array data", R"({"code":0,"ts":1,"data":[{"ask_type":"1"}]})"),
        rejected("a number data", R"({"code":0,"ts":1,"data":1})"),
        rejected("a number ask_type", Answer(R"({"ask_type":1,"ask_tip":"new"})")),
        rejected("a number ask_tip", Answer(R"({"ask_type":"1","ask_tip":1.5})")),
        rejected("an array last_version", Answer(R"({"ask_type":"0","ask_tip":"new","last_version":["3"]})")),
        rejected("an object sections", Answer(R"({"ask_type":"0","ask_tip":"new","sections":{"a":"https://h/c_1.zip"}})")),
        accepted("a boolean ask_type reads as true", Answer(R"({"ask_type":true,"sections":"https://h/c_1.zip"})"),
                 true, "2", 4, kTip, kVersion, c1),
        accepted("boolean ask_tip and last_version read as text",
                 Answer(R"({"ask_type":"1","ask_tip":false,"last_version":true})"), false, "1", 3, "false", "true",
                 none),
        accepted("\\u escapes reach the context as UTF-8", Answer(R"({"ask_type":"1","ask_tip":"\u4e2d\u6587 \u00e9"})"),
                 false, "1", 3, "\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9", kVersion, none),
    };
    OutcomeCase interim = accepted("headers of an interim response are skipped too", Answer(full), true, "2", 4, "tip",
                                   "3.0", c1);
    interim.headers = std::string("HTTP/1.1 100 Continue\r\n\r\n") + kHeaders;
    cases.push_back(interim);
    return cases;
}

TEST(UpdateOutcome, AnswersDecideTheContextTheResultAndTheErrorCode) {
    TempFolder folder;
    {
        std::ofstream ledger(folder.Path() + "\\update.ini", std::ios::binary);
        ledger << "[a]\r\nMD5=0123\r\n[B]\r\nMD5=4567\r\n";
    }
    for (const OutcomeCase& c : OutcomeCases()) {
        UpdateCheckState state;
        state.strAskTip = kTip;
        state.strLastVersion = kVersion;
        int error = 7;
        UpdateResponse response;
        response.bPosted = c.posted;
        response.strText = c.posted ? c.headers + c.body : std::string();
        response.nHeaderSize = c.posted ? static_cast<long>(c.headers.size()) : 0;

        EXPECT_EQ(ApplyUpdateResponse(state, folder.WidePath(), response, &error), c.result) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(state.strAskType, c.askType) << c.what;
        EXPECT_EQ(state.nStatus, c.status) << c.what;
        EXPECT_EQ(state.strAskTip, c.askTip) << c.what;
        EXPECT_EQ(state.strLastVersion, c.lastVersion) << c.what;
        EXPECT_EQ(state.vecPackages, c.packages) << c.what;
    }
}

TEST(ServerTime, OnlyAZeroCodeAndA64BitTsAreAccepted) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ts;
    };
    const Case cases[] = {
        {R"({"code":0,"ts":0})", true, 0},
        {R"({"code":0,"ts":-5})", true, -5},
        {R"({"code":0,"ts":4102444800,"other":[1]})", true, 4102444800LL},
        {R"({"ts":9223372036854775807,"code":0})", true, INT64_MAX},
        {R"({"code":0,"ts":-9223372036854775808})", true, INT64_MIN},
        {R"(  {"code":0,"ts":1700000000}  )", true, 1700000000},
        {R"({"code":1,"ts":5})", false, 0},
        {R"({"ts":5})", false, 0},
        {R"({"code":null,"ts":5})", false, 0},
        {R"({"code":0})", false, 0},
        {R"({"code":0,"ts":null})", false, 0},
        {R"({"code":0,"ts":"5"})", false, 0},
        {R"({"code":0,"ts":[5]})", false, 0},
        {R"({"code":0,"ts":9223372036854775808})", false, 0},
        {R"({"code":0,"ts":-9223372036854775809})", false, 0},
        {R"({"code":0,"ts":1.5})", false, 0},
        {R"({"code":0,"ts":1e3})", false, 0},
        {R"({"code":0,"ts":true})", false, 0},
        {R"({"code":false,"ts":5})", false, 0},
        {R"({"code":0.0,"ts":5})", false, 0},
        {R"({"code":"0","ts":5})", false, 0},
        {"[0, 5]", false, 0},
        {"", false, 0},
        {"<html></html>", false, 0},
        {R"({"code":0,"ts":5)", false, 0},
    };
    for (const Case& c : cases) {
        int64_t ts = 12345;
        EXPECT_EQ(ReadServerTime(c.text, &ts), c.ok) << c.text;
        EXPECT_EQ(ts, c.ok ? c.ts : 12345) << c.text;
    }
    int64_t ts = 12345;
    EXPECT_FALSE(ReadServerTime(nullptr, &ts));
    EXPECT_FALSE(ReadServerTime(std::string(100000, '[').c_str(), &ts));
    EXPECT_EQ(ts, 12345);
}

}  // namespace
