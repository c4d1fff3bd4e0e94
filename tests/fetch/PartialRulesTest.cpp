// What a partly downloaded package is kept as, and the bounds of a run's
// download stage, over plain data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fetch/DownloadBounds.h"
#include "ledger/PackageLimits.h"
#include "fetch/PartialRules.h"

namespace {

const char kUrl[] = "https://updates.example/packages/Client_0123456789abcdef0123456789abcdef.zip";

TEST(PartialStem, SixteenHexDigitsOfTheUrlAlone) {
    const std::string a = PartialStem(kUrl);
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(PartialStem(kUrl), a);
    EXPECT_NE(PartialStem(std::string(kUrl) + "?v=2"), a);
    // FNV-1a 64 of the empty text and of "a": the reference values.
    EXPECT_EQ(PartialStem(""), "cbf29ce484222325");
    EXPECT_EQ(PartialStem("a"), "af63dc4c8601ec8c");
}

TEST(PartialRecord, WrittenAndReadBackExactly) {
    PartialRecord r;
    r.url = kUrl;
    r.validator = "\"etag-1\"";
    r.nLength = 16777216;
    const std::string text = FormatPartialRecord(r);
    EXPECT_EQ(text, std::string("url=") + kUrl + "\nvalidator=\"etag-1\"\nlength=16777216\n");
    PartialRecord back;
    ASSERT_TRUE(ParsePartialRecord(text, back));
    EXPECT_EQ(back.url, r.url);
    EXPECT_EQ(back.validator, r.validator);
    EXPECT_EQ(back.nLength, r.nLength);

    PartialRecord bad = r;
    bad.url = "https://a/b\nlength=1";
    EXPECT_EQ(FormatPartialRecord(bad), "");
    bad = r;
    bad.validator = "\"a\"\r";
    EXPECT_EQ(FormatPartialRecord(bad), "");
    bad = r;
    bad.nLength = 0;
    EXPECT_EQ(FormatPartialRecord(bad), "");
}

TEST(PartialRecord, AnythingButTheWholeRecordIsNone) {
    const std::vector<std::string> texts = {
        "",
        "url=https://a/b\nvalidator=\"x\"\nlength=10",          // cut short
        "url=https://a/b\nvalidator=\"x\"\nlength=10\nmore\n",  // more after it
        "url=\nvalidator=\"x\"\nlength=10\n",
        "url=https://a/b\nvalidator=\"x\"\nlength=0\n",
        "url=https://a/b\nvalidator=\"x\"\nlength=010\n",
        "url=https://a/b\nvalidator=\"x\"\nlength=-1\n",
        "url=https://a/b\nvalidator=\"x\"\nlength=18446744073709551616\n",
        "validator=\"x\"\nurl=https://a/b\nlength=10\n",
        "url=https://a/b\r\nvalidator=\"x\"\nlength=10\n",
    };
    for (const std::string& t : texts) {
        PartialRecord r;
        EXPECT_FALSE(ParsePartialRecord(t, r)) << t;
    }
    PartialRecord r;
    EXPECT_TRUE(ParsePartialRecord("url=https://a/b\nvalidator=\nlength=18446744073709551615\n", r));
    EXPECT_EQ(r.nLength, 18446744073709551615ull);
}

TEST(ResumePlan, ResumedOnlyWithADigestARecordOfThisUrlAndAValidator) {
    PartialRecord rec;
    rec.url = kUrl;
    rec.validator = "\"v\"";
    rec.nLength = 1000;
    PartialRecord other = rec;
    other.url = std::string(kUrl) + "x";
    PartialRecord whole = rec;
    whole.validator.clear();
    struct Case {
        const char* what;
        bool checkable;
        const PartialRecord* record;
        bool part;
        uint64_t partBytes;
        ResumeKind kind;
        uint64_t offset;
    };
    const std::vector<Case> cases = {
        {"half kept", true, &rec, true, 400, ResumeKind::kResume, 400},
        {"all but one byte", true, &rec, true, 999, ResumeKind::kResume, 999},
        {"whole", true, &rec, true, 1000, ResumeKind::kComplete, 1000},
        {"whole without validator", true, &whole, true, 1000, ResumeKind::kComplete, 1000},
        {"part without validator", true, &whole, true, 400, ResumeKind::kFresh, 0},
        {"no digest in the name", false, &rec, true, 400, ResumeKind::kFresh, 0},
        {"no digest, whole", false, &rec, true, 1000, ResumeKind::kFresh, 0},
        {"no record", true, nullptr, true, 400, ResumeKind::kFresh, 0},
        {"no part", true, &rec, false, 0, ResumeKind::kFresh, 0},
        {"empty part", true, &rec, true, 0, ResumeKind::kFresh, 0},
        {"longer than the whole", true, &rec, true, 1001, ResumeKind::kFresh, 0},
        {"record of another URL", true, &other, true, 400, ResumeKind::kFresh, 0},
    };
    for (const Case& c : cases) {
        const ResumePlan plan = PlanResume(kUrl, c.checkable, c.record, c.part, c.partBytes);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.nOffset, c.offset) << c.what;
        if (plan.kind == ResumeKind::kResume) {
            EXPECT_EQ(plan.validator, "\"v\"") << c.what;
            EXPECT_EQ(plan.nTotal, 1000u) << c.what;
        }
    }
}

TEST(PartialRecord, ADownloadOverRangesNamesTheBytesDone) {
    PartialRecord r;
    r.url = kUrl;
    r.validator = "\"v\"";
    r.nLength = 1000;
    r.bRanges = true;
    const std::string head = std::string("url=") + kUrl + "\nvalidator=\"v\"\nlength=1000\n";
    EXPECT_EQ(FormatPartialRecord(r), head + "done=\n") << "nothing done yet";
    r.done.Add(0, 100);
    r.done.Add(500, 700);
    r.done.Add(999, 1000);
    const std::string text = head + "done=0-99,500-699,999-999\n";
    EXPECT_EQ(FormatPartialRecord(r), text);
    PartialRecord back;
    ASSERT_TRUE(ParsePartialRecord(text, back));
    EXPECT_TRUE(back.bRanges);
    EXPECT_EQ(back.done, r.done);
    EXPECT_EQ(back.nLength, 1000u);

    // A record of one stream, as the earlier releases write it, still reads.
    ASSERT_TRUE(ParsePartialRecord(head, back));
    EXPECT_FALSE(back.bRanges);
    EXPECT_TRUE(back.done.Empty());

    PartialRecord past = r;
    past.done.Add(1000, 1001);
    EXPECT_EQ(FormatPartialRecord(past), "") << "done bytes past the whole";
}

TEST(PartialRecord, OnlyTheDoneRangesFormatWritesAreRead) {
    const std::string head = "url=https://a/b\nvalidator=\"x\"\nlength=1000\n";
    const std::vector<std::string> bad = {
        "done=99-0\n",             // backwards
        "done=0-99,50-150\n",      // overlapping
        "done=0-99,100-150\n",     // touching: written joined
        "done=100-150,0-9\n",      // out of order
        "done=0-1000\n",           // past the whole
        "done=00-9\n",             // a leading zero
        "done=0-9,\n",             // a trailing comma
        "done= 0-9\n",             // a blank
        "done=0-9",                 // no line end
        "done=-9\n",
        "done=0-9\ndone=20-29\n",  // twice
        "more=1\n",
    };
    for (const std::string& tail : bad) {
        PartialRecord r;
        EXPECT_FALSE(ParsePartialRecord(head + tail, r)) << tail;
    }
    // As many ranges as a record may name, and one more.
    std::string many = "done=";
    for (size_t i = 0; i < kMaxRecordRanges; ++i) many += (i ? "," : "") + std::to_string(2 * i) + "-" + std::to_string(2 * i);
    PartialRecord r;
    const std::string wide = "url=https://a/b\nvalidator=\"x\"\nlength=100000\n";
    EXPECT_TRUE(ParsePartialRecord(wide + many + "\n", r));
    EXPECT_EQ(r.done.Count(), kMaxRecordRanges);
    EXPECT_FALSE(ParsePartialRecord(wide + many + ",9000-9000\n", r));
}

TEST(ResumePlan, DoneRangesAreResumedAndAKeptPrefixIsOneOfThem) {
    PartialRecord rec;
    rec.url = kUrl;
    rec.validator = "\"v\"";
    rec.nLength = 1000;
    rec.bRanges = true;
    rec.done.Add(0, 100);
    rec.done.Add(500, 700);
    struct Case {
        const char* what;
        uint64_t partBytes;
        ResumeKind kind;
        uint64_t offset;
        std::vector<ByteRange> done;
    };
    const std::vector<Case> cases = {
        {"both ranges in the part", 700, ResumeKind::kResume, 100, {{0, 100}, {500, 700}}},
        {"a part cut short loses what is past its end", 600, ResumeKind::kResume, 100, {{0, 100}, {500, 600}}},
        {"only the first range left", 80, ResumeKind::kResume, 80, {{0, 80}}},
        {"nothing of them left", 0, ResumeKind::kFresh, 0, {}},
        {"longer than the whole", 1001, ResumeKind::kFresh, 0, {}},
    };
    for (const Case& c : cases) {
        const ResumePlan plan = PlanResume(kUrl, true, &rec, true, c.partBytes);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.nOffset, c.offset) << c.what;
        EXPECT_EQ(plan.done.Ranges(), c.done) << c.what;
    }
    PartialRecord late = rec;
    late.done.Clear();
    late.done.Add(300, 1000);
    const ResumePlan tail = PlanResume(kUrl, true, &late, true, 1000);
    EXPECT_EQ(tail.kind, ResumeKind::kResume) << "a part at full length is not whole until every byte is done";
    EXPECT_EQ(tail.nOffset, 0u);
    late.done.Add(0, 300);
    EXPECT_EQ(PlanResume(kUrl, true, &late, true, 1000).kind, ResumeKind::kComplete);
    PartialRecord none = rec;
    none.done.Clear();
    EXPECT_EQ(PlanResume(kUrl, true, &none, true, 1000).kind, ResumeKind::kFresh) << "nothing done yet";

    PartialRecord stream = rec;
    stream.bRanges = false;
    stream.done.Clear();
    const ResumePlan prefix = PlanResume(kUrl, true, &stream, true, 400);
    EXPECT_EQ(prefix.kind, ResumeKind::kResume);
    EXPECT_EQ(prefix.done.Ranges(), (std::vector<ByteRange>{{0, 400}}));
    EXPECT_FALSE(prefix.bRanges) << "one stream's bytes continue over one stream";
    EXPECT_TRUE(PlanResume(kUrl, true, &rec, true, 700).bRanges);
}

TEST(KeepPartial, PairedPendingAndYoung) {
    PartialRecord rec;
    rec.url = kUrl;
    rec.validator = "\"v\"";
    rec.nLength = 1000;
    const std::string stem = PartialStem(kUrl);
    const std::vector<std::string> pending = {"https://other/x_0123456789abcdef0123456789abcdef.zip", kUrl};
    const std::vector<std::string> nothing;
    const uint64_t day = 86400;
    EXPECT_TRUE(KeepPartial(stem, &rec, true, day, 14 * day, &pending));
    EXPECT_TRUE(KeepPartial(stem, &rec, true, 14 * day, 14 * day, &pending));
    EXPECT_TRUE(KeepPartial(stem, &rec, true, day, 14 * day, nullptr));  // pending unknown
    EXPECT_FALSE(KeepPartial(stem, &rec, true, 14 * day + 1, 14 * day, &pending));
    EXPECT_FALSE(KeepPartial(stem, &rec, true, 14 * day + 1, 14 * day, nullptr));
    EXPECT_FALSE(KeepPartial(stem, &rec, true, day, 14 * day, &nothing));
    EXPECT_FALSE(KeepPartial(stem, nullptr, true, day, 14 * day, &pending));
    EXPECT_FALSE(KeepPartial(stem, &rec, false, day, 14 * day, &pending));
    EXPECT_FALSE(KeepPartial(PartialStem("https://else"), &rec, true, day, 14 * day, &pending));
}

TEST(DownloadBounds, CapBudgetAndRetries) {
    EXPECT_EQ(PackagesThisRun(0, 256), 0u);
    EXPECT_EQ(PackagesThisRun(3, 256), 3u);
    EXPECT_EQ(PackagesThisRun(256, 256), 256u);
    EXPECT_EQ(PackagesThisRun(20000, 256), 256u);
    EXPECT_EQ(BudgetLeftMs(5000, 1000), 4000u);
    EXPECT_EQ(BudgetLeftMs(5000, 5000), 0u);
    EXPECT_EQ(BudgetLeftMs(5000, 9000), 0u);
    EXPECT_EQ(RetryPauseMs(1), 1000u);
    EXPECT_EQ(RetryPauseMs(2), 2000u);
    EXPECT_EQ(RetryPauseMs(3), 4000u);
    EXPECT_TRUE(MayRetry(0, 60000));
    EXPECT_TRUE(MayRetry(2, 60000));
    EXPECT_FALSE(MayRetry(3, 60000));  // three retries, then the package has failed
    EXPECT_FALSE(MayRetry(0, 1000));   // the budget would end in the pause
    EXPECT_TRUE(MayRetry(0, 1001));
    EXPECT_FALSE(MayRetry(2, 4000));
    EXPECT_FALSE(MayRetry(-1, 60000));
}

TEST(PackageLimit, KeptBytesCountAgainstTheSizeAndOnlyTheRestAgainstTheFreeSpace) {
    const uint64_t kMargin = kFreeSpaceMarginBytes;
    struct Case {
        uint64_t max, free, kept, want;
        bool freeBinds;
    };
    const std::vector<Case> cases = {
        {1000, kMargin + 5000, 0, 1000, false},
        {1000, kMargin + 5000, 900, 1000, false},  // the size setting holds whatever was kept
        {1000, kMargin + 100, 0, 100, true},
        {1000, kMargin + 100, 300, 400, true},  // the kept bytes already took their space
        {1000, kMargin + 100, 950, 1000, false},
        {1000, 10, 300, 300, true},  // no room: nothing beyond what is kept
        {UINT64_MAX, kMargin + 10, UINT64_MAX - 5, UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        const PackageLimit limit = PackageLimitFor(c.max, true, c.free, c.kept);
        EXPECT_EQ(limit.nBytes, c.want) << c.free << " " << c.kept;
        EXPECT_EQ(limit.bFreeSpaceBinds, c.freeBinds) << c.free << " " << c.kept;
    }
    EXPECT_EQ(PackageLimitFor(1000, false, 0, 300).nBytes, 1000u);
}

}  // namespace
