// The HTTP rules of a resumed download over plain data: Content-Range, dates,
// strong validators, and what an answer to a range request does to the kept
// bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/RangeRules.h"

namespace {

// One header value and what parsing it should give. last is inclusive, as in the header itself,
// and complete is 0 when the length is given as "*".
struct RangeCase {
    const char* value;
    bool ok;
    uint64_t first, last;
    bool completeKnown;
    uint64_t complete;
};

TEST(ContentRange, OnlyAWholeByteRangeOfAKnownOrUnknownLengthIsTaken) {
    // Blanks and the line break around the value are ignored, but inside it the form is exact: one
    // space after the unit, no signs, no second range. The largest length accepted is 2^64 - 1,
    // whose last byte is one lower; 2^64 itself no longer fits and is refused. In "bytes 0-10/10"
    // the last byte would be the eleventh of ten.
    const std::vector<RangeCase> cases = {
        {"bytes 0-499/1234", true, 0, 499, true, 1234},
        {"bytes 500-1233/1234", true, 500, 1233, true, 1234},
        {"  bytes 7-7/8 \r\n", true, 7, 7, true, 8},
        {"BYTES 1-2/3", true, 1, 2, true, 3},
        {"bytes 1-2/*", true, 1, 2, false, 0},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614ull, true,
         18446744073709551615ull},
        {"bytes 0-18446744073709551616/*", false, 0, 0, false, 0},  // past 64 bits
        {"bytes 5-4/10", false, 0, 0, false, 0},                    // first after last
        {"bytes 0-10/10", false, 0, 0, false, 0},                   // last not below the length
        {"bytes */1234", false, 0, 0, false, 0},                    // an unsatisfied range
        {"bytes 1-2", false, 0, 0, false, 0},
        {"bytes -1-2/3", false, 0, 0, false, 0},
        {"bytes +1-2/3", false, 0, 0, false, 0},
        {"bytes 1 -2/3", false, 0, 0, false, 0},
        {"bytes  1-2/3", false, 0, 0, false, 0},
        {"items 1-2/3", false, 0, 0, false, 0},
        {"bytes 1-2/3, 4-5/6", false, 0, 0, false, 0},
        {"bytes 1-2/3x", false, 0, 0, false, 0},
        {"", false, 0, 0, false, 0},
        {"bytes", false, 0, 0, false, 0},
    };
    for (const RangeCase& c : cases) {
        ContentRange r;
        const bool ok = ParseContentRange(c.value, r);
        EXPECT_EQ(ok, c.ok) << c.value;
        // The fields are compared only if parsing succeeded and was meant to, so a wrong verdict
        // is reported once and leftover values are not read.
        if (!ok || !c.ok) continue;
        EXPECT_EQ(r.nFirst, c.first) << c.value;
        EXPECT_EQ(r.nLast, c.last) << c.value;
        EXPECT_EQ(r.bCompleteKnown, c.completeKnown) << c.value;
        EXPECT_EQ(r.nComplete, c.complete) << c.value;
    }
}

TEST(HttpDate, TheFixedFormIsReadAndNothingElse) {
    struct Case {
        const char* value;
        bool ok;
        int64_t seconds;
    };
    // Seconds count from the start of 1970 in UTC, so that date gives 0. 29 February passes in
    // 2028, a leap year, and fails in 2027. A trailing blank is accepted, while a day of one
    // digit, an hour of 24 or a zone other than GMT is not.
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
        {"Tue, 29 Feb 2028 23:59:59 GMT", true, 1835481599},
        {"Wed, 16 Dec 2026 14:00:00 GMT ", true, 1797429600},
        {"Mon, 29 Feb 2027 00:00:00 GMT", false, 0},  // no such day
        {"Sun, 06 Nov 1994 24:00:00 GMT", false, 0},
        {"Sun, 06 Nov 1994 08:49:37 UTC", false, 0},
        {"Sunday, 06-Nov-94 08:49:37 GMT", false, 0},  // obsolete forms: no strong validator
        {"Sun Nov  6 08:49:37 1994", false, 0},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", false, 0},
        {"Sun, 06 Abc 1994 08:49:37 GMT", false, 0},
        {"Sun, 6 Nov 1994 08:49:37 GMT", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the row expecting 0 can pass only if the parser really stored a
        // value.
        int64_t seconds = -1;
        EXPECT_EQ(ParseHttpDate(c.value, seconds), c.ok) << c.value;
        if (c.ok) EXPECT_EQ(seconds, c.seconds) << c.value;
    }
}

TEST(StrongValidator, AStrongTagOrADateWellBeforeTheAnswer) {
    // The first three fields are headers of one answer, empty where the header is absent.
    // validator is what may be sent back later, empty if nothing in the answer is strong enough.
    struct Case {
        const char* etag;
        const char* lastModified;
        const char* date;
        const char* validator;
    };
    const char* kDate = "Wed, 16 Dec 2026 14:00:00 GMT";
    // A tag comes back with its quotes but without the blanks around it; a quote or a space inside
    // makes it invalid. Once an ETag is present the date is not consulted, so a weak or malformed
    // tag gives nothing even with a Last-Modified an hour old. Without a tag, the date needs at
    // least 60 s before Date: 13:59:00 against 14:00:00 passes and 13:59:01 does not.
    const std::vector<Case> cases = {
        {"\"abc\"", "", "", "\"abc\""},
        {" \"a-1\" ", "", "", "\"a-1\""},
        {"\"\"", "", "", "\"\""},
        {"W/\"abc\"", "Wed, 16 Dec 2026 13:00:00 GMT", kDate, ""},  // weak: and no date in its place
        {"abc", "Wed, 16 Dec 2026 13:00:00 GMT", kDate, ""},        // not a tag at all
        {"\"a\"b\"", "", "", ""},
        {"\"a b\"", "", "", ""},
        {"", "Wed, 16 Dec 2026 13:59:00 GMT", kDate, "Wed, 16 Dec 2026 13:59:00 GMT"},  // 60 s before
        {"", "Wed, 16 Dec 2026 13:59:01 GMT", kDate, ""},                               // 59 s before
        {"", "Wed, 16 Dec 2026 14:05:00 GMT", kDate, ""},                               // after the answer
        {"", "Wed, 16 Dec 2026 13:00:00 GMT", "", ""},                                  // no Date
        {"", "Wednesday, 16-Dec-26 13:00:00 GMT", kDate, ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrongValidator(c.etag, c.lastModified, c.date), c.validator)
            << c.etag << " | " << c.lastModified << " | " << c.date;
    }
}

TEST(RangeAnswer, OnlyTheExactRestOfTheSameFileContinues) {
    // offset is the number of bytes already kept, and so also the first byte asked for; total is
    // the length of the whole file they belong to.
    struct Case {
        uint64_t offset, total;
        long status;
        const char* contentRange;
        bool encoded;
        RangeAnswer want;
    };
    // A 206 must start at byte 100 and name a whole of 1000, but may stop short, as 100-499 does.
    // An encoded body is refused even when its range fits, because its bytes are not the file's
    // own. A 200 means starting again whatever Content-Range says. Other statuses say nothing
    // about the kept bytes and give kOther.
    const std::vector<Case> cases = {
        {100, 1000, 206, "bytes 100-999/1000", false, RangeAnswer::kContinue},
        {100, 1000, 206, "bytes 100-499/1000", false, RangeAnswer::kContinue},  // less, at the right place
        {100, 1000, 206, "bytes 0-999/1000", false, RangeAnswer::kMismatch},    // the wrong start
        {100, 1000, 206, "bytes 101-999/1000", false, RangeAnswer::kMismatch},
        {100, 1000, 206, "bytes 100-1999/2000", false, RangeAnswer::kMismatch},  // another whole
        {100, 1000, 206, "bytes 100-999/*", false, RangeAnswer::kMismatch},
        {100, 1000, 206, "", false, RangeAnswer::kMismatch},
        {100, 1000, 206, "bytes 100-999/1000", true, RangeAnswer::kMismatch},
        {100, 1000, 200, "", false, RangeAnswer::kFromStart},
        {100, 1000, 200, "bytes 100-999/1000", false, RangeAnswer::kFromStart},
        {100, 1000, 416, "bytes */1000", false, RangeAnswer::kOther},
        {100, 1000, 404, "", false, RangeAnswer::kOther},
        {100, 1000, 304, "", false, RangeAnswer::kOther},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyRangeAnswer(c.offset, c.total, c.status, c.contentRange, c.encoded), c.want)
            << c.status << " " << c.contentRange;
    }
}

// A server that honours Range but ignores If-Range must not splice a file
// that changed at the same URL: its 206 names another file.
TEST(RangeAnswer, ANamedOtherFileContradictsTheKeptBytes) {
    // want is true when the answer names a different file from the one sent stands for, so that
    // the kept bytes cannot be continued.
    struct Case {
        const char *sent, *etag, *lastModified;
        bool want;
    };
    // The form of the value sent picks the header it is compared with: a tag against ETag, a date
    // against Last-Modified. If that header is absent there is no contradiction, even when the
    // other one is present, as with a date sent and only the tag "x" returned. Blanks around a tag
    // are ignored, but the W/ prefix makes it a different one.
    const std::vector<Case> cases = {
        {"\"v1\"", "\"v1\"", "", false},
        {"\"v1\"", " \"v1\" ", "Wed, 16 Dec 2026 13:00:00 GMT", false},
        {"\"v1\"", "\"v2\"", "", true},
        {"\"v1\"", "W/\"v1\"", "", true},  // a weak tag is not the strong one sent
        {"\"v1\"", "", "Wed, 16 Dec 2026 13:00:00 GMT", false},  // names no tag: says nothing
        {"Wed, 16 Dec 2026 13:00:00 GMT", "", "Wed, 16 Dec 2026 13:00:00 GMT", false},
        {"Wed, 16 Dec 2026 13:00:00 GMT", "", "Wed, 16 Dec 2026 13:05:00 GMT", true},
        {"Wed, 16 Dec 2026 13:00:00 GMT", "\"x\"", "", false},
        {"", "\"v2\"", "Wed, 16 Dec 2026 13:05:00 GMT", false},  // nothing sent: nothing to contradict
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidatorContradicts(c.sent, c.etag, c.lastModified), c.want)
            << c.sent << " | " << c.etag << " | " << c.lastModified;
    }
}

}  // namespace
