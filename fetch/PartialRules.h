// What a partly downloaded package is kept as, over plain data: the name of
// its files, the record beside it, whether the next attempt resumes it, and
// how long it is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
};

// "url=...\nvalidator=...\nlength=...\n"; empty when a field holds a line
// break or the length is 0, which no record may.
std::string FormatPartialRecord(const PartialRecord& record);
// The record text as FormatPartialRecord writes it, nothing else.
bool ParsePartialRecord(const std::string& text, PartialRecord& record);

// What the next attempt at a package does with what is kept.
enum class ResumeKind {
    kFresh,     // nothing usable: the kept files go, the transfer starts at 0
    kResume,    // ask for the rest from nOffset with the record's validator
    kComplete,  // the part is the whole file: check its digest, install it
};

struct ResumePlan {
    ResumeKind kind = ResumeKind::kFresh;
    uint64_t nOffset = 0;
    uint64_t nTotal = 0;
    std::string validator;
};

// bCheckable: the package's file name carries a 32-hex digest, so the
// whole-file check decides; nothing is resumed or reused without one.
// pRecord null: no record could be read; nPartBytes: the part's length, when
// bPart.
ResumePlan PlanResume(const std::string& url, bool bCheckable, const PartialRecord* pRecord, bool bPart,
                      uint64_t nPartBytes);

// Whether a kept pair (STEM.part and STEM.rec) stays: both present and
// readable, the record's URL of that stem, younger than nMaxAgeSeconds, and,
// when the pending packages are known (pPending not null), one of them.
bool KeepPartial(const std::string& stem, const PartialRecord* pRecord, bool bPart, uint64_t nAgeSeconds,
                 uint64_t nMaxAgeSeconds, const std::vector<std::string>* pPending);
