// Whether a fresh download's file goes over to parallel ranges, over plain
// data: whether the answer makes it worth it, and whether its first stream
// is slow enough to hand over.
#pragma once

#include <cstdint>

#include "net/DownloadAnswer.h"

// True when a fresh answer makes its file worth fetching over ranges: a 200
// of the file's own bytes (no content coding) with a strong validator, the
// byte unit in Accept-Ranges, and a whole length above nMinBytes.
bool WorthRanges(const DownloadAnswer& answer, uint64_t nMinBytes);

// A fresh download worth ranges starts over one stream: ranges pay a round
// trip per piece, connections of their own and a digest that reads back what
// came out of order, which a stream that fills the line by itself never wins
// back. Only a stream that stays slow hands the rest over.
struct StreamProbe {
    // A line whose round trip is this long or longer is distant,
    // where the bytes in flight when a stream stops (its rate times the
    // round trip) would cost more than probing saves: its ranges start at
    // once, before any of the body is taken.
    uint64_t nAtOnceRoundTripMs = 30;
    // The stream is judged once it has brought bytes for this long ...
    uint64_t nProbeMs = 1000;
    // ... and keeps the download while it brings at least this many bytes a
    // second (counted from its first byte) ...
    uint64_t nEnoughBytesPerSecond = 4 * 1024 * 1024;
    // ... or while less than this is left to bring.
    uint64_t nMinRestBytes = 8 * 1024 * 1024;
};

enum class StreamVerdict {
    kKeep,      // one stream goes on (judged again with its next bytes)
    kHandOver,  // the stream stops; the rest is fetched over ranges
};

// At the headers of a fresh download worth ranges: whether the ranges start
// at once (true) or the stream is probed first.
bool RangesAtOnce(uint64_t nRoundTripMs, const StreamProbe& probe);

// nBytes brought by the stream in nElapsedMs since its first byte, of nTotal.
StreamVerdict JudgeFirstStream(uint64_t nBytes, uint64_t nElapsedMs, uint64_t nTotal, const StreamProbe& probe);
