// The report mailbox between a pushing thread and a thread that takes and
// frees whole batches, as the download thread and the progress window use it.
// Built twice: under AddressSanitizer and under ThreadSanitizer, which sees a
// node touched after it was handed over even when the timing is lucky.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ui/ReportMailbox.h"

namespace {

TEST(ReportMailboxStress, NothingLostNothingTwiceInOrderEveryBatchAnnounced) {
    constexpr int kCount = 200000;
    CReportMailbox box;
    std::atomic<int> wakeUps{0};
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        for (int i = 0; i < kCount; ++i) {
            // A text long enough to live on the heap, as real report texts do.
            if (box.Push({L"update 1 packages in total, now it's downloading No.1", true, i})) wakeUps.fetch_add(1);
        }
        done.store(true);
    });

    std::vector<int> seen;
    seen.reserve(kCount);
    int batches = 0;
    for (;;) {
        const bool last = done.load();
        std::vector<DownloadReport> batch = box.TakeAll();
        if (!batch.empty()) ++batches;
        for (const DownloadReport& r : batch) seen.push_back(r.value);
        if (last && batch.empty()) break;
    }
    pusher.join();

    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], i);
    // Each push onto an empty box wakes the reader once, and each batch the
    // reader found was begun by such a push: a lost wake-up would leave a
    // batch nobody announced, and the window would wait for it forever.
    EXPECT_EQ(wakeUps.load(), batches);
}

TEST(ReportMailboxStress, ReportsLeftInTheBoxAreFreedWithIt) {
    CReportMailbox box;
    for (int i = 0; i < 1000; ++i) box.Push({std::wstring(100, L'x'), false, i});
    // The leak checker of AddressSanitizer fails the run if the destructor
    // dropped any of them.
}

}  // namespace
