// The HTTP rules a resumed download follows, over plain data: the answer's
// Content-Range, its dates, which validator may be sent back in If-Range, and
// what an answer to a range request means for the bytes already kept.
#pragma once

#include <cstdint>
#include <string>

#include "net/ByteRanges.h"

struct ContentRange {
    uint64_t nFirst = 0;
    uint64_t nLast = 0;
    bool bCompleteKnown = false;  // false for "*"
    uint64_t nComplete = 0;
};

// "bytes FIRST-LAST/COMPLETE" (COMPLETE may be "*"), with optional spaces and
// tabs around the value. False for anything else, for FIRST > LAST, and for
// LAST not below a known COMPLETE.
bool ParseContentRange(const std::string& value, ContentRange& range);

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") as seconds since 1970.
// The obsolete date forms are not taken: such a date is simply no strong
// validator, and the download starts over.
bool ParseHttpDate(const std::string& value, int64_t& seconds);

// True for a strong entity tag: a quoted opaque tag without the "W/" mark.
bool IsStrongEntityTag(const std::string& etag);

// How much older than the answer's Date a Last-Modified must be to count as a
// strong validator: a file may change twice within one second, so a date close
// to the answer's own says little.
inline constexpr int64_t kStrongDateMarginSeconds = 60;

// The validator a later range request may carry in If-Range, from the answer's
// ETag, Last-Modified and Date header values (empty when absent): a strong
// entity tag; else, when the answer has no entity tag at all, a Last-Modified
// at least kStrongDateMarginSeconds older than Date. Empty when there is none.
std::string StrongValidator(const std::string& etag, const std::string& lastModified, const std::string& date);

// True when a 206's own validators show it comes from another file than the
// kept bytes, which were kept with `sent` (what If-Range carried): an entity
// tag that is not the one sent, or, when a date was sent, a Last-Modified
// that is not that date. An answer that names neither says nothing.
bool ValidatorContradicts(const std::string& sent, const std::string& etag, const std::string& lastModified);

// What the answer to a download means for what the file holds.
enum class RangeAnswer {
    kContinue,   // 206 for exactly the kept length onwards, of the same whole
    kFromStart,  // 200: the whole file again, from its first byte
    kMismatch,   // 206 for any other range, or of another whole, or encoded
    kOther,      // any other status: the kept part is of no use
};

// nOffset bytes are kept of a file of nTotal bytes; the request asked for
// "bytes=nOffset-". contentRange is the header's value (empty when absent),
// bEncoded true when the answer carries a Content-Encoding.
RangeAnswer ClassifyRangeAnswer(uint64_t nOffset, uint64_t nTotal, long nStatus, const std::string& contentRange,
                                bool bEncoded);

// What the answer to one range of a download over several ranges means. The
// range was asked as "bytes=FIRST-LAST" with If-Range carrying the validator.
enum class PieceAnswer {
    kTake,       // a 206 from the asked first byte, of the same whole and validator: its bytes
                 // are the file's (it may end before the asked end; the rest is asked again)
    kWholeFile,  // 200: the whole file (its validator changed, or the server ignores ranges)
    kMismatch,   // a 206 for another range, another whole or another file, an encoded one, or a
                 // 416: the kept bytes cannot be trusted to belong with it
    kRefused,    // any other status: this request was not served, which says nothing of the file
};

// asked: the range asked for; nTotal and validator: the file's whole length
// and the validator the kept bytes came with. contentRange is the header's
// value, etag and lastModified the answer's own (empty when absent). For
// kTake, nEnd receives the end of the bytes the answer brings.
PieceAnswer ClassifyPieceAnswer(const ByteRange& asked, uint64_t nTotal, const std::string& validator, long nStatus,
                                const std::string& contentRange, bool bEncoded, const std::string& etag,
                                const std::string& lastModified, uint64_t& nEnd);
