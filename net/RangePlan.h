// How a download over several ranges is shared out, over plain data: which
// piece a free connection asks for next, and which range in flight it takes
// half (or all) of when nothing is left to ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/ByteRanges.h"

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
