// The record file of one partial download, as the transfers keep it: an old
// record removed before the bytes it described change, a new one written
// (its failure said once per package), the part cut to what a record names.
#pragma once

#include <cstdint>

#include <string>

#include "fetch/PartialStore.h"
#include "net/TransferCallbacks.h"

class CPartialRecordFile {
public:
    explicit CPartialRecordFile(const PartialPaths& paths) : m_paths(paths) {}

    const PartialPaths& Paths() const { return m_paths; }
    bool Kept() const { return !m_paths.record.empty(); }
    // The old record must not outlive the bytes it described: false (logged)
    // when it cannot be removed, and the transfer stops rather than splice.
    bool Remove();
    void Write(const PartialRecord& record);
    // The part cut to its first nBytes; false (logged) when it cannot be.
    bool CutPart(uint64_t nBytes);

private:
    const PartialPaths& m_paths;
    bool m_bWriteFailed = false;
};

// One stream's record: a file that starts again loses the old record before
// its first byte is written, and gains one when the answer names a strong
// validator and the whole length.
class CStreamRecord : public CDownloadStartCallback {
public:
    CStreamRecord(CPartialRecordFile& file, const std::string& url) : m_file(file), m_url(url) {}

    // False stops the transfer.
    bool OnDownloadStart(const DownloadAnswer& answer) override;
    // One stream continues the part's first plan.nOffset bytes: its record
    // says so, without ranges. The rest is cut off first, or a kill, or a
    // part another program holds, would leave a record that names the gaps
    // between the ranges as done. A part that cannot be cut keeps the record
    // of its ranges, which stays true of it.
    void ContinueOneStream(const ResumePlan& plan);

private:
    CPartialRecordFile& m_file;
    const std::string& m_url;
};

// The record of a download over ranges: what it starts from, and the bytes
// that are done as they grow.
class CRangesRecord : public CRangeRecordCallback {
public:
    CRangesRecord(CPartialRecordFile& file, const std::string& url) : m_file(file), m_url(url) {}

    // Ranges that continue what the plan kept.
    void StartFrom(const ResumePlan& plan);
    // The ranges that take over from a first stream, before the first of
    // them is asked: the stream's first nStreamBytes are done. The part is
    // cut to them first (the stream wrote no further), so the record names
    // only bytes on disk. False (logged) when the part cannot be cut or the
    // old record cannot be removed.
    bool StartHandedOver(const std::string& validator, uint64_t nLength, uint64_t nStreamBytes);
    void OnRangesDone(const CByteRanges& done) override;
    const PartialRecord& Record() const { return m_record; }

private:
    CPartialRecordFile& m_file;
    const std::string& m_url;
    PartialRecord m_record;
};
