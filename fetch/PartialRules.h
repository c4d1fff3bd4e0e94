// What a partly downloaded package is kept as, over plain data: the name of
// its files, the record beside it, whether the next attempt resumes it, and
// how long it is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/ByteRanges.h"

// The part itself and its record: STEM + extension, in the partial folder.
inline constexpr char kPartialFileExtension[] = ".part";
inline constexpr char kPartialRecordExtension[] = ".rec";

// The stem of a package URL's files: 16 lowercase hex digits of a 64-bit
// FNV-1a hash of the URL's bytes. The record names the URL, so two URLs of
// the same stem never take each other's bytes.
std::string PartialStem(const std::string& url);

struct PartialRecord {
    std::string url;
    std::string validator;  // sent back in If-Range; empty: the file is complete and only installed
    uint64_t nLength = 0;   // the whole file's length
    // A download over ranges names the bytes of the part that are done. A
    // record without them (one stream's) holds the part's first bytes, as
    // many as the part is long.
    bool bRanges = false;
    CByteRanges done;
};

// The most ranges a record names; a download holds far fewer at once.
inline constexpr size_t kMaxRecordRanges = 4096;

// "url=...\nvalidator=...\nlength=...\n", then for a download over ranges
// "done=FIRST-LAST,...\n" (inclusive offsets, ascending; empty when nothing
// is done yet). Empty when a field holds a line break, the length is 0, or
// the done ranges reach past the length or are too many, which no record may.
std::string FormatPartialRecord(const PartialRecord& record);
// The record text as FormatPartialRecord writes it, nothing else; a record
// of one stream (three lines) as the earlier releases wrote it too.
bool ParsePartialRecord(const std::string& text, PartialRecord& record);

// What the next attempt at a package does with what is kept.
enum class ResumeKind {
    kFresh,     // nothing usable: the kept files go, the transfer starts at 0
    kResume,    // ask for the rest from nOffset with the record's validator
    kComplete,  // the part is the whole file: check its digest, install it
};

struct ResumePlan {
    ResumeKind kind = ResumeKind::kFresh;
    uint64_t nOffset = 0;  // the part's first bytes that are done: where one stream continues
    uint64_t nTotal = 0;
    std::string validator;
    CByteRanges done;  // every byte of the part that is done, the first nOffset included
    bool bRanges = false;  // the record is a download's over ranges, whose server serves them
};

// bCheckable: the package's file name carries a 32-hex digest, so the
// whole-file check decides; nothing is resumed or reused without one.
// pRecord null: no record could be read; nPartBytes: the part's length, when
// bPart. Done ranges past the part's length are not there, and do not count.
ResumePlan PlanResume(const std::string& url, bool bCheckable, const PartialRecord* pRecord, bool bPart,
                      uint64_t nPartBytes);

// Whether a kept pair (STEM.part and STEM.rec) stays: both present and
// readable, the record's URL of that stem, younger than nMaxAgeSeconds, and,
// when the pending packages are known (pPending not null), one of them.
bool KeepPartial(const std::string& stem, const PartialRecord* pRecord, bool bPart, uint64_t nAgeSeconds,
                 uint64_t nMaxAgeSeconds, const std::vector<std::string>* pPending);
