// How a download over ranges is shared out and what the answer to each
// range means, over plain data.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/ByteRanges.h"
#include "net/DownloadAnswer.h"
#include "net/RangePlan.h"
#include "net/RangeRules.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

std::vector<ByteRange> Of(const CByteRanges& r) { return r.Ranges(); }

// The set against a plain bitmap, through a fixed pseudo-random sequence of
// additions and removals that touch, overlap, nest and miss each other.
TEST(ByteRanges, AgreeWithABitmapThroughAddsAndRemoves) {
    // Small on purpose: with starts below 300 and lengths up to 39, thousands of steps hit the
    // same places again and again.
    constexpr uint64_t kSpan = 300;
    CByteRanges set;
    std::vector<bool> bits(kSpan, false);
    uint32_t x = 12345;
    // A linear congruential generator on unsigned 32-bit values, whose wrap-around is well
    // defined, so a failing step number can be reproduced on a later run. The shift drops the low
    // bits, which repeat with short periods in such generators.
    auto next = [&x](uint32_t n) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    };
    for (int step = 0; step < 4000; ++step) {
        const uint64_t a = next(kSpan);
        // b may equal a, which checks that an empty range changes nothing, and it may reach 338,
        // past the span.
        const uint64_t b = a + next(40);
        const bool bAdd = next(3) != 0;
        if (bAdd)
            set.Add(a, b);
        else
            set.Remove(a, b);
        for (uint64_t i = a; i < b && i < kSpan; ++i) bits[i] = bAdd;
        // The bitmap ends at 300, so what an addition put beyond is taken out again: 290 to 310
        // loses 300 to 310. Otherwise Bytes() would count bytes the bitmap cannot show.
        if (b > kSpan && bAdd) set.Remove(kSpan, b);
        uint64_t nBytes = 0;
        for (uint64_t i = 0; i < kSpan; ++i) {
            ASSERT_EQ(set.Contains(i), bits[i]) << "step " << step << " byte " << i;
            nBytes += bits[i] ? 1 : 0;
        }
        ASSERT_EQ(set.Bytes(), nBytes);
        const std::vector<ByteRange>& r = set.Ranges();
        for (size_t i = 0; i < r.size(); ++i) {
            ASSERT_LT(r[i].nFirst, r[i].nEnd);
            // Strictly less, so neighbours may neither overlap nor touch: {10, 20} next to {20,
            // 25} would fail.
            if (i > 0) ASSERT_LT(r[i - 1].nEnd, r[i].nFirst) << "ranges that touch are joined";
        }
        // The missing bytes are the exact complement, so at each offset one of the two answers
        // must be true and the other false.
        const CByteRanges missing = set.Missing(kSpan);
        for (uint64_t i = 0; i < kSpan; ++i) ASSERT_NE(missing.Contains(i), bits[i]);
    }
}

TEST(ByteRanges, RunsCoversAndTheFirstRangeFromAnOffset) {
    CByteRanges set;
    set.Add(10, 20);
    set.Add(30, 40);
    set.Add(20, 25);  // joins the first
    EXPECT_EQ(Of(set), (std::vector<ByteRange>{{10, 25}, {30, 40}}));
    // For an offset the set lacks, RunEnd gives the offset back. 25 behaves the same way below,
    // because the end of {10, 25} is exclusive.
    EXPECT_EQ(set.RunEnd(0), 0u);
    EXPECT_EQ(set.RunEnd(10), 25u);
    EXPECT_EQ(set.RunEnd(24), 25u);
    EXPECT_EQ(set.RunEnd(25), 25u);
    EXPECT_TRUE(set.Covers(12, 25));
    EXPECT_FALSE(set.Covers(12, 26));
    // An empty range counts as covered even where the set holds nothing.
    EXPECT_TRUE(set.Covers(27, 27));
    ByteRange r;
    // The start of a range decides, not its bytes: {10, 25} contains 11 but begins before it, so
    // {30, 40} is found. From 31 no range begins.
    ASSERT_TRUE(set.FirstFrom(11, r));
    EXPECT_EQ(r, (ByteRange{30, 40}));
    EXPECT_FALSE(set.FirstFrom(31, r));
    EXPECT_EQ(Of(set.Missing(50)), (std::vector<ByteRange>{{0, 10}, {25, 30}, {40, 50}}));
    // The total clips the answer: {30, 40} reaches past 35, so no gap follows it.
    EXPECT_EQ(Of(set.Missing(35)), (std::vector<ByteRange>{{0, 10}, {25, 30}}));
    EXPECT_EQ(Of(CByteRanges().Missing(7)), (std::vector<ByteRange>{{0, 7}}));
    EXPECT_TRUE(CByteRanges(0, 7).Missing(7).Empty());
}

// The expected values below are worked out from these numbers, so changing one means recalculating
// the tables.
RangeSettings Settings() {
    RangeSettings s;
    s.nConnections = 4;
    s.nMinPieceBytes = 1 * MiB;
    s.nMaxPieceBytes = 4 * MiB;
    s.nMinSplitBytes = 256 * 1024;
    s.nSplitAfterMs = 3000;
    s.nStuckMs = 8000;
    return s;
}

TEST(NextPiece, FromTheLowestBytesNobodyHoldsAboutHalfAnEvenShare) {
    struct Case {
        const char* name;
        std::vector<ByteRange> unclaimed;
        unsigned nConnections;
        ByteRange want;
    };
    // The size aimed at is the unclaimed total divided by twice the connections: 24 MiB over 8
    // gives 3 MiB. 64 MiB would give 8 and is held to the largest, 4; 5 MiB would give 0.625 and
    // is raised to the least, 1. Of 1.5 MiB, a 1 MiB piece would leave half a MiB, below the
    // least, so the whole goes at once. A piece also stops at the end of its gap, which is why {2
    // MiB, 3 MiB} comes back as it is.
    const std::vector<Case> cases = {
        {"a large file: the largest piece", {{0, 64 * MiB}}, 4, {0, 4 * MiB}},
        {"half an even share", {{0, 24 * MiB}}, 4, {0, 3 * MiB}},
        {"never below the least", {{0, 5 * MiB}}, 4, {0, 1 * MiB}},
        {"the lowest gap first, whatever its size", {{2 * MiB, 3 * MiB}, {9 * MiB, 40 * MiB}}, 4,
         {2 * MiB, 3 * MiB}},
        {"a rest below the least goes with the piece", {{0, 3 * MiB / 2}}, 4, {0, 3 * MiB / 2}},
        {"a gap smaller than the least is taken whole", {{7, 1000}}, 4, {7, 1000}},
        {"one connection: half of what is left", {{0, 6 * MiB}}, 1, {0, 3 * MiB}},
    };
    for (const Case& c : cases) {
        CByteRanges unclaimed;
        for (const ByteRange& r : c.unclaimed) unclaimed.Add(r.nFirst, r.nEnd);
        ByteRange piece;
        ASSERT_TRUE(NextPiece(unclaimed, c.nConnections, Settings(), piece)) << c.name;
        EXPECT_EQ(piece, c.want) << c.name << ": " << piece.nFirst << "-" << piece.nEnd;
    }
    ByteRange piece;
    EXPECT_FALSE(NextPiece(CByteRanges(), 4, Settings(), piece));
}

TEST(NextPiece, CutsAWholeFileIntoPiecesThatShrinkTowardsTheEnd) {
    CByteRanges unclaimed(0, 64 * MiB);
    std::vector<uint64_t> sizes;
    ByteRange piece;
    uint64_t at = 0;
    // Each piece is removed before the next call, so the next one must start exactly where it
    // ended. The total left shrinks with it, and so does the share.
    while (NextPiece(unclaimed, 4, Settings(), piece)) {
        EXPECT_EQ(piece.nFirst, at);
        at = piece.nEnd;
        sizes.push_back(piece.Size());
        unclaimed.Remove(piece.nFirst, piece.nEnd);
    }
    EXPECT_EQ(at, 64 * MiB);
    EXPECT_EQ(sizes.front(), 4 * MiB);
    // The last takes the rest below the least with it.
    EXPECT_GE(sizes.back(), 1 * MiB);
    // The last piece can be the least plus a rest smaller than the least, hence under 2 MiB.
    EXPECT_LT(sizes.back(), 2 * MiB);
    // The last piece is left out of the comparison, since the rest it absorbs can make it larger
    // than the one before.
    for (size_t i = 1; i + 1 < sizes.size(); ++i) EXPECT_LE(sizes[i], sizes[i - 1]);
    // Fewer requests than 1 MiB pieces would take, more than 4 MiB ones.
    EXPECT_GT(sizes.size(), 16u);
    EXPECT_LT(sizes.size(), 64u);
}

// nNext is an absolute offset, so what a range still has to bring is nEnd - nNext. A rate of 0
// stands for a speed not yet known.
RangeInFlight InFlight(uint64_t nFirst, uint64_t nEnd, uint64_t nNext, uint64_t nRate, uint64_t nQuietMs) {
    RangeInFlight r;
    r.piece = ByteRange{nFirst, nEnd};
    r.nNext = nNext;
    r.nBytesPerSecond = nRate;
    r.nQuietMs = nQuietMs;
    return r;
}

TEST(ChooseTake, StoppedRangesAreTakenOverSlowOnesSplitFastOnesLeftAlone) {
    // nIndex is the place in inFlight of the range to take from, and nAt is the byte at which the
    // new connection would start.
    struct Case {
        const char* name;
        std::vector<RangeInFlight> inFlight;
        TakeKind kind;
        size_t nIndex;
        uint64_t nAt;
    };
    // In the split cases the slow range has 5 to 8 MiB left, about 30 s at 100 KiB/s against the 3
    // s limit, and its middle is 6.5 MiB. The rival at 200 KiB/s needs about 10 s for 2 MiB and so
    // loses. A rest of 400 KiB gives halves of 200 KiB, under the 256 KiB minimum. A silence of
    // 9000 ms passes the 8000 ms limit, and that range is taken from its next byte, ahead of a
    // slow one that could be split.
    const std::vector<Case> cases = {
        {"nothing in flight", {}, TakeKind::kNone, 0, 0},
        {"fast ranges finish soon", {InFlight(0, 4 * MiB, 1 * MiB, 10 * MiB, 0)}, TakeKind::kNone, 0, 0},
        {"a slow range is split in the middle of its rest",
         {InFlight(0, 4 * MiB, 1 * MiB, 10 * MiB, 0), InFlight(4 * MiB, 8 * MiB, 5 * MiB, 100 * 1024, 0)},
         TakeKind::kSplit, 1, 6 * MiB + 512 * 1024},
        {"the one that would take longest",
         {InFlight(0, 4 * MiB, 2 * MiB, 200 * 1024, 0), InFlight(4 * MiB, 8 * MiB, 5 * MiB, 100 * 1024, 0)},
         TakeKind::kSplit, 1, 6 * MiB + 512 * 1024},
        {"a speed not yet known is never split", {InFlight(0, 4 * MiB, 1 * MiB, 0, 100)}, TakeKind::kNone, 0, 0},
        {"too little left to halve", {InFlight(0, 4 * MiB, 4 * MiB - 400 * 1024, 1024, 0)}, TakeKind::kNone, 0, 0},
        {"a range that brings nothing is taken over whole",
         {InFlight(0, 4 * MiB, 3 * MiB, 100 * 1024, 0), InFlight(4 * MiB, 8 * MiB, 4 * MiB, 0, 9000)},
         TakeKind::kTakeOver, 1, 4 * MiB},
        {"of two silent ones, the one with more left",
         {InFlight(0, 4 * MiB, 3 * MiB, 0, 9000), InFlight(4 * MiB, 8 * MiB, 5 * MiB, 0, 9000)},
         TakeKind::kTakeOver, 1, 5 * MiB},
        {"a finished range is no one's to take", {InFlight(0, 4 * MiB, 4 * MiB, 1, 99999)}, TakeKind::kNone, 0, 0},
    };
    for (const Case& c : cases) {
        const RangeTake take = ChooseTake(c.inFlight, Settings());
        EXPECT_EQ(take.kind, c.kind) << c.name;
        // For kNone there is no index or offset to check, and after a wrong kind these would only
        // repeat the failure.
        if (take.kind == TakeKind::kNone || take.kind != c.kind) continue;
        EXPECT_EQ(take.nIndex, c.nIndex) << c.name;
        EXPECT_EQ(take.nAt, c.nAt) << c.name;
    }
}

TEST(ChooseTake, AHugeRestAtAFewBytesASecondDoesNotOverflow) {
    // The rest is the largest 64-bit number and the speed is one byte a second, so turning the
    // time into milliseconds by multiplying by 1000 first would wrap and could make the range look
    // nearly done.
    const std::vector<RangeInFlight> inFlight = {InFlight(0, UINT64_MAX, 0, 1, 0)};
    const RangeTake take = ChooseTake(inFlight, Settings());
    EXPECT_EQ(take.kind, TakeKind::kSplit);
    EXPECT_EQ(take.nAt, UINT64_MAX / 2);
}

TEST(PieceAnswer, ARangeIsTakenOnlyFromItsOwnFirstByteOfTheSameWholeAndFile) {
    // The end is exclusive while Content-Range names the last byte, so 4 MiB to 8 MiB is written
    // 4194304-8388607.
    const ByteRange asked{4 * MiB, 8 * MiB};
    const uint64_t nTotal = 20 * MiB;
    struct Case {
        const char* name;
        long nStatus;
        std::string contentRange;
        std::string etag;
        std::string lastModified;
        bool bEncoded;
        PieceAnswer want;
        // Exclusive as well: an answer whose last byte is 5000000 gives 5000001. It is compared
        // only for kTake, so the other rows carry 0.
        uint64_t nEnd;
    };
    const std::string exact = "bytes 4194304-8388607/20971520";
    const std::vector<Case> cases = {
        {"the range asked", 206, exact, "\"v\"", "", false, PieceAnswer::kTake, 8 * MiB},
        {"no validator named", 206, exact, "", "", false, PieceAnswer::kTake, 8 * MiB},
        {"ends early (a server that caps ranges)", 206, "bytes 4194304-5000000/20971520", "\"v\"", "", false,
         PieceAnswer::kTake, 5000001},
        {"ends past the range asked", 206, "bytes 4194304-8388608/20971520", "\"v\"", "", false,
         PieceAnswer::kMismatch, 0},
        {"starts elsewhere", 206, "bytes 0-8388607/20971520", "\"v\"", "", false, PieceAnswer::kMismatch, 0},
        {"another whole", 206, "bytes 4194304-8388607/20971521", "\"v\"", "", false, PieceAnswer::kMismatch, 0},
        {"an unknown whole", 206, "bytes 4194304-8388607/*", "\"v\"", "", false, PieceAnswer::kMismatch, 0},
        {"another file's tag", 206, exact, "\"w\"", "", false, PieceAnswer::kMismatch, 0},
        {"encoded", 206, exact, "\"v\"", "", true, PieceAnswer::kMismatch, 0},
        {"no Content-Range", 206, "", "\"v\"", "", false, PieceAnswer::kMismatch, 0},
        {"the whole file", 200, "", "\"w\"", "", false, PieceAnswer::kWholeFile, 0},
        {"not satisfiable", 416, "bytes */1000", "", "", false, PieceAnswer::kMismatch, 0},
        {"busy", 503, "", "", "", false, PieceAnswer::kRefused, 0},
        {"gone", 404, "", "", "", false, PieceAnswer::kRefused, 0},
    };
    for (const Case& c : cases) {
        uint64_t nEnd = 0;
        // The validator sent is the tag "v" in each row. The row with status 200 carries "w" and
        // still counts as the whole file, so there the status decides before the tag is compared.
        const PieceAnswer got = ClassifyPieceAnswer(asked, nTotal, "\"v\"", c.nStatus, c.contentRange, c.bEncoded,
                                                    c.etag, c.lastModified, nEnd);
        EXPECT_EQ(got, c.want) << c.name;
        if (got == PieceAnswer::kTake) EXPECT_EQ(nEnd, c.nEnd) << c.name;
    }
    // A date sent in If-Range: another Last-Modified is another file.
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    uint64_t nEnd = 0;
    EXPECT_EQ(ClassifyPieceAnswer(asked, nTotal, date, 206, exact, false, "", date, nEnd), PieceAnswer::kTake);
    EXPECT_EQ(ClassifyPieceAnswer(asked, nTotal, date, 206, exact, false, "", "Mon, 07 Nov 1994 08:49:37 GMT", nEnd),
              PieceAnswer::kMismatch);
}

TEST(DownloadHeaders, StatusLengthRangesAndTheEndOfTheBlock) {
    DownloadAnswer a;
    std::string range;
    // Accept-Ranges is read as a list without regard to case, so "Bytes" after "none" still
    // counts. The lines keep their CRLF, which must not end up in the tag.
    const char* lines[] = {"HTTP/1.1 206 Partial Content\r\n", "Content-Length: 4194304\r\n",
                           "Accept-Ranges: none, Bytes\r\n", "ETag: \"v\"\r\n"};
    for (const char* line : lines) KeepDownloadHeader(line, std::strlen(line), a, range);
    EXPECT_EQ(a.nStatus, 206);
    EXPECT_EQ(a.nLength, 4194304u);
    EXPECT_TRUE(a.bAcceptsRanges);
    EXPECT_EQ(a.etag, "\"v\"");
    const char* none = "Accept-Ranges: none\r\n";
    // A later header of the same name replaces the earlier answer, so a lone "none" switches
    // ranges off again.
    KeepDownloadHeader(none, std::strlen(none), a, range);
    EXPECT_FALSE(a.bAcceptsRanges);
    const char* bad = "Content-Length: 12x\r\n";
    KeepDownloadHeader(bad, std::strlen(bad), a, range);
    // A length that is not a plain number resets the field to 0, keeping neither the earlier
    // 4194304 nor the leading 12.
    EXPECT_EQ(a.nLength, 0u);
    const char* next = "HTTP/2 200\r\n";
    // An HTTP/2 status line has no reason phrase and must still be recognised. Starting over
    // matters after a redirect, whose headers would otherwise be mixed with those of the final
    // answer.
    KeepDownloadHeader(next, std::strlen(next), a, range);
    EXPECT_EQ(a.nStatus, 200);
    EXPECT_TRUE(a.etag.empty()) << "a new status line starts over";
    EXPECT_TRUE(IsEndOfHeaders("\r\n", 2));
    EXPECT_TRUE(IsEndOfHeaders("\n", 1));
    // A header with an empty value also finishes in CRLF, so the whole line has to be the line
    // break before the block counts as ended.
    EXPECT_FALSE(IsEndOfHeaders("X: \r\n", 5));
}

}  // namespace
