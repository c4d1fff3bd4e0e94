// Who holds which bytes of a download over ranges, over plain data.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/RangeBook.h"

namespace {

constexpr uint64_t MiB = 1024 * 1024;

RangeSettings Settings() {
    RangeSettings s;
    s.nMinPieceBytes = 1 * MiB;
    s.nMaxPieceBytes = 4 * MiB;
    return s;
}

TEST(RangeBook, PiecesAreClaimedFromTheLowestBytesNobodyHoldsUntilNoneAreLeft) {
    CRangeBook book(CByteRanges(0, 6 * MiB), 2);
    ByteRange first, second, third;
    ASSERT_TRUE(book.ClaimNext(0, 2, Settings(), first));
    ASSERT_TRUE(book.ClaimNext(1, 2, Settings(), second));
    EXPECT_EQ(first.nFirst, 0u);
    EXPECT_EQ(second.nFirst, first.nEnd) << "the next piece starts where the held one ends";
    EXPECT_EQ(book.Held(1).nFirst, second.nFirst);
    EXPECT_EQ(book.Held(1).nNext, second.nFirst);
    // Connection 0 keeps claiming without bringing a byte, since only the sizes matter here. A
    // byte handed out twice would lift the sum above 6 MiB, and one passed over would leave it
    // below.
    uint64_t nClaimed = first.Size() + second.Size();
    while (book.ClaimNext(0, 2, Settings(), third)) nClaimed += third.Size();
    EXPECT_EQ(nClaimed, 6 * MiB) << "every missing byte is claimed once";
    EXPECT_TRUE(book.NothingUnclaimed());
}

TEST(RangeBook, AConnectionTakesNoBytePastTheEndOfItsClaim) {
    CRangeBook book(CByteRanges(0, 100), 1);
    // Ten bytes, 10 to 19. Taking 4 moves the next byte to 14, asking for 50 then yields the
    // remaining 6, and a further take yields 0.
    book.Claim(0, ByteRange{10, 20});
    EXPECT_EQ(book.Take(0, 4), 4u);
    EXPECT_EQ(book.Held(0).nNext, 14u);
    EXPECT_EQ(book.Take(0, 50), 6u) << "only the rest of its claim";
    EXPECT_TRUE(book.Held(0).Brought());
    EXPECT_EQ(book.Take(0, 1), 0u);
}

TEST(RangeBook, CappedSplitAndReleasedBytesGoWhereTheyBelong) {
    // Each act starts with connection 0 holding 0 to 100 of a 100-byte file, connection 1 holding
    // nothing and nothing left unclaimed.
    struct Case {
        const char* name;
        void (*act)(CRangeBook& book);
        std::vector<ByteRange> unclaimed;  // what nobody holds afterwards
    } cases[] = {
        {"a capped answer gives the bytes past its end back",
         [](CRangeBook& b) { b.Cap(0, 60); }, {{60, 100}}},
        {"a cap past the claim changes nothing", [](CRangeBook& b) { b.Cap(0, 200); }, {}},
        {"what a dropped connection did not bring is nobody's again",
         [](CRangeBook& b) {
             b.Take(0, 30);
             b.Release(0);
         },
         {{30, 100}}},
        {"a split hands its rest to another connection, not back to the pool",
         [](CRangeBook& b) {
             b.Take(0, 10);
             // The cut leaves connection 0 with 10 to 50 still to bring and returns 50 to 100.
             // Claiming that for connection 1 at once keeps it out of the pool.
             const ByteRange rest = b.CutAt(0, 50);
             b.Claim(1, rest);
         },
         {}},
        {"a take-over at the next byte releases nothing of the rest",
         [](CRangeBook& b) {
             b.Take(0, 10);
             // Byte 10 is the next one due, so the cut leaves connection 0 nothing to bring and
             // the release that follows has nothing to give back.
             b.Claim(1, b.CutAt(0, 10));
             b.Release(0);
         },
         {}},
        {"a thief that cannot ask gives its rest back",
         [](CRangeBook& b) {
             b.Claim(1, b.CutAt(0, 50));
             b.Release(1);
         },
         {{50, 100}}},
    };
    for (const Case& c : cases) {
        CRangeBook book(CByteRanges(0, 100), 2);
        ByteRange piece;
        // One claim of the whole file.
        RangeSettings whole;
        // With least and largest both at 100, the first claim takes the whole file instead of a
        // share, and the draining loop below gets each smaller gap in one piece.
        whole.nMinPieceBytes = 100;
        whole.nMaxPieceBytes = 100;
        ASSERT_TRUE(book.ClaimNext(0, 1, whole, piece)) << c.name;
        ASSERT_EQ(piece, (ByteRange{0, 100})) << c.name;
        c.act(book);
        std::vector<ByteRange> unclaimed;
        ByteRange next;
        while (book.ClaimNext(1, 1, whole, next)) unclaimed.push_back(next);
        EXPECT_EQ(unclaimed.size(), c.unclaimed.size()) << c.name;
        // Bounded by both sizes, because a failed EXPECT on the sizes does not stop the test.
        for (size_t i = 0; i < unclaimed.size() && i < c.unclaimed.size(); ++i)
            EXPECT_EQ(unclaimed[i], c.unclaimed[i]) << c.name;
    }
}

}  // namespace
