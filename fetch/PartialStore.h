// The files of partly downloaded packages: STEM.part and STEM.rec in the
// updater's local application-data folder, beside the run log. They never
// roam with the profile and never meet a package's own names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/StepResult.h"
#include "fetch/PartialRules.h"

// The subfolder of the run log's folder holding them.
inline constexpr char kPartialFolderName[] = "partial";

struct PartialPaths {
    std::wstring part;
    std::wstring record;  // empty: nothing is kept for this download
};

PartialPaths PartialPathsFor(const std::wstring& folder, const std::string& url);

// The folder, created when missing; empty when the local application-data
// folder is unknown or cannot be written. Made once per run.
std::wstring PreparePartialFolder();

// False when there is no record or it is not one.
bool ReadPartialRecord(const std::wstring& path, PartialRecord& record);
// Written whole to STEM.rec.tmp, flushed, then renamed over STEM.rec, so a
// kill leaves the old record or the new one. A failure carries the error of
// the failed call, not that of removing the temporary file after it.
StepResult WritePartialRecord(const std::wstring& path, const PartialRecord& record);
// The part's length; false when there is none.
bool PartialFileBytes(const std::wstring& path, uint64_t& nBytes);
// The part cut to its first nBytes; nothing changes when it is no longer.
// Failed when it cannot be opened or cut.
StepResult CutPartial(const std::wstring& path, uint64_t nBytes);
// The record first: a part without its record is never resumed.
void RemovePartial(const PartialPaths& paths);

// Removes every kept pair that KeepPartial refuses, and whatever else of the
// folder's own names is left alone (half a pair, a record never renamed).
// pPending null: the pending packages are unknown this run and do not count.
void SweepPartials(const std::wstring& folder, const std::vector<std::string>* pPending);
