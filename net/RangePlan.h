// How a download over several ranges is shared out, over plain data: whether
// a file is worth it, whether its first stream is slow enough to hand over,
// which piece a free connection asks for next, and which
// range in flight it takes half (or all) of when nothing is left to ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ByteRanges.h"
#include "net/DownloadAnswer.h"

struct RangeSettings {
    // At most this many ranges in flight at once.
    unsigned nConnections = 4;
    // Pieces are cut about an even share of what is left, within these
    // bounds; a rest smaller than the least goes with the piece before it.
    uint64_t nMinPieceBytes = 512 * 1024;
    uint64_t nMaxPieceBytes = 4 * 1024 * 1024;
    // A split leaves at least this many bytes on either side of it ...
    uint64_t nMinSplitBytes = 256 * 1024;
    // ... and is made only for a range whose rest, at its own speed, would
    // take longer than this.
    uint64_t nSplitAfterMs = 3000;
    // A range that brought nothing for this long is taken over whole.
    uint64_t nStuckMs = 8000;
};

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

// The piece a free connection asks for next: it starts at the lowest byte
// nobody holds, so that the digest's contiguous prefix keeps moving, and
// takes half an even share of what is left. False when nothing is left.
bool NextPiece(const CByteRanges& unclaimed, unsigned nConnections, const RangeSettings& settings, ByteRange& piece);

// A range in flight, as its connection stands.
struct RangeInFlight {
    ByteRange piece;               // its end comes down when the range is split
    uint64_t nNext = 0;            // the next byte it brings
    uint64_t nBytesPerSecond = 0;  // over this piece so far; 0 while unknown
    uint64_t nQuietMs = 0;         // since its last byte (since it was asked, before the first)
};

enum class TakeKind {
    kNone,
    kSplit,     // the free connection asks for [nAt, end); the range in flight ends at nAt
    kTakeOver,  // the range in flight is stopped; the free connection asks for [nAt, end)
};

struct RangeTake {
    TakeKind kind = TakeKind::kNone;
    size_t nIndex = 0;  // which range in flight
    uint64_t nAt = 0;
};

// For a free connection when nothing is left unclaimed: a range silent for
// nStuckMs is taken over whole (the one with most left); else the range
// that would take longest to finish at its own speed is split in the middle
// of its rest, when that rest takes longer than nSplitAfterMs and is at least
// twice nMinSplitBytes.
RangeTake ChooseTake(const std::vector<RangeInFlight>& inFlight, const RangeSettings& settings);
