// Whether a fresh download's file goes over to ranges, over plain data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fetch/HandOverRules.h"
#include "net/DownloadAnswer.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

DownloadAnswer Answer(long nStatus, const std::string& etag, uint64_t nTotal, bool bRanges) {
    DownloadAnswer a;
    a.nStatus = nStatus;
    a.etag = etag;
    a.nTotal = nTotal;
    a.bAcceptsRanges = bRanges;
    return a;
}

TEST(RangesAtOnce, OnADistantLineOnly) {
    StreamProbe probe;
    probe.nAtOnceRoundTripMs = 30;
    EXPECT_FALSE(RangesAtOnce(0, probe)) << "loopback";
    EXPECT_FALSE(RangesAtOnce(21, probe)) << "a near line";
    EXPECT_FALSE(RangesAtOnce(29, probe));
    EXPECT_TRUE(RangesAtOnce(30, probe));
    EXPECT_TRUE(RangesAtOnce(200, probe)) << "across borders";
}


TEST(JudgeFirstStream, OnlyAStreamThatStaysSlowHandsTheRestOver) {
    StreamProbe probe;
    probe.nProbeMs = 1000;
    probe.nEnoughBytesPerSecond = 4 * MiB;
    probe.nMinRestBytes = 8 * MiB;
    struct Case {
        const char* name;
        uint64_t nBytes, nElapsedMs, nTotal;
        StreamVerdict want;
    } cases[] = {
        {"before the probe ends, however slow", 1000, 999, 64 * MiB, StreamVerdict::kKeep},
        {"no time yet", 0, 0, 64 * MiB, StreamVerdict::kKeep},
        {"slow at the probe's end", 100 * 1024, 1000, 64 * MiB, StreamVerdict::kHandOver},
        {"nothing came in the probe", 0, 1500, 64 * MiB, StreamVerdict::kHandOver},
        {"exactly enough", 4 * MiB, 1000, 64 * MiB, StreamVerdict::kKeep},
        {"a byte short of enough", 4 * MiB - 1, 1000, 64 * MiB, StreamVerdict::kHandOver},
        {"fast over a good line", 11 * MiB, 1000, 64 * MiB, StreamVerdict::kKeep},
        {"fast at first, slow since", 16 * MiB, 5000, 64 * MiB, StreamVerdict::kHandOver},
        {"slow, but little left", 60 * MiB, 60000, 64 * MiB, StreamVerdict::kKeep},
        {"slow, exactly the least rest left", 56 * MiB, 60000, 64 * MiB, StreamVerdict::kHandOver},
        {"more than the whole (a server past its length)", 65 * MiB, 60000, 64 * MiB, StreamVerdict::kKeep},
        {"terabytes at a crawl: no overflow", 1ULL << 50, 1ULL << 40, 1ULL << 52, StreamVerdict::kHandOver},
        {"terabytes fast: no overflow", 1ULL << 50, 1000, 1ULL << 52, StreamVerdict::kKeep},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgeFirstStream(c.nBytes, c.nElapsedMs, c.nTotal, probe), c.want) << c.name;
    }
}


TEST(WorthRanges, AStrongValidatorRangesAcceptedAndAboveTheThreshold) {
    const uint64_t nMin = 8 * MiB;
    EXPECT_TRUE(WorthRanges(Answer(200, "\"v\"", nMin + 1, true), nMin));
    EXPECT_FALSE(WorthRanges(Answer(200, "\"v\"", nMin, true), nMin)) << "at the threshold";
    EXPECT_FALSE(WorthRanges(Answer(200, "\"v\"", nMin + 1, false), nMin)) << "ranges not announced";
    EXPECT_FALSE(WorthRanges(Answer(200, "W/\"v\"", nMin + 1, true), nMin)) << "weak validator";
    EXPECT_FALSE(WorthRanges(Answer(200, "", nMin + 1, true), nMin)) << "no validator";
    EXPECT_FALSE(WorthRanges(Answer(206, "\"v\"", nMin + 1, true), nMin));
    DownloadAnswer encoded = Answer(200, "\"v\"", nMin + 1, true);
    encoded.bEncoded = true;
    EXPECT_FALSE(WorthRanges(encoded, nMin)) << "an encoded body counts other bytes than the file's";
    DownloadAnswer dated = Answer(200, "", nMin + 1, true);
    dated.lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
    dated.date = "Sun, 06 Nov 1994 08:50:37 GMT";
    EXPECT_TRUE(WorthRanges(dated, nMin)) << "a date a minute old";
    dated.date = "Sun, 06 Nov 1994 08:50:36 GMT";
    EXPECT_FALSE(WorthRanges(dated, nMin));
}

}  // namespace
