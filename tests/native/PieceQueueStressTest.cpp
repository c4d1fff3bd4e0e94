// The piece queue between the unpacking thread and the writing thread. Built
// twice: under AddressSanitizer and under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "unpack/PieceQueue.h"

namespace {

constexpr size_t kBound = 64 * 1024;

FilePiece Piece(size_t nFile, size_t nSize) {
    FilePiece piece;
    piece.nFile = nFile;
    piece.data.assign(nSize, static_cast<char>(nFile & 0x7F));
    return piece;
}

TEST(PieceQueueStress, InOrderNothingLostAndNeverPastItsBound) {
    constexpr size_t kCount = 20000;
    CPieceQueue queue(kBound);
    // Sizes from nothing to more than the bound on its own.
    auto sizeOf = [](size_t i) { return (i * 7919) % (kBound + kBound / 2); };
    std::thread pusher([&] {
        for (size_t i = 0; i < kCount; ++i) ASSERT_TRUE(queue.Push(Piece(i, sizeOf(i))));
        queue.Close();
    });
    size_t nNext = 0;
    FilePiece piece;
    while (queue.Pop(piece)) {
        ASSERT_EQ(piece.nFile, nNext);
        ASSERT_EQ(piece.data.size(), sizeOf(nNext));
        ++nNext;
    }
    pusher.join();
    EXPECT_EQ(nNext, kCount);
    // A piece larger than the bound only ever goes into an empty queue.
    EXPECT_LE(queue.PeakBytes(), kBound + kBound / 2);
    EXPECT_GT(queue.PeakBytes(), 0u);
}

TEST(PieceQueueStress, StoppingReleasesAWaitingPusherAndDropsWhatWaited) {
    CPieceQueue queue(kBound);
    ASSERT_TRUE(queue.Push(Piece(0, kBound)));
    std::atomic<int> result{-1};
    // The queue is full: this push waits until the writer gives up.
    std::thread pusher([&] { result.store(queue.Push(Piece(1, 10)) ? 1 : 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), -1);
    queue.Stop();
    pusher.join();
    EXPECT_EQ(result.load(), 0);
    FilePiece piece;
    EXPECT_FALSE(queue.Pop(piece));
    EXPECT_FALSE(queue.Push(Piece(2, 1)));
}

TEST(PieceQueueStress, ClosingReleasesAWaitingPopperAfterTheLastPiece) {
    CPieceQueue queue(kBound);
    std::vector<size_t> seen;
    std::thread popper([&] {
        FilePiece piece;
        while (queue.Pop(piece)) seen.push_back(piece.nFile);
    });
    for (size_t i = 0; i < 100; ++i) ASSERT_TRUE(queue.Push(Piece(i, 1000)));
    queue.Close();
    popper.join();
    ASSERT_EQ(seen.size(), 100u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace
