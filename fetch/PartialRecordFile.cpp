#include "fetch/PartialRecordFile.h"

#include <windows.h>

#include <algorithm>

#include "base/Charset.h"
#include "base/RunLog.h"
#include "net/RangeRules.h"

bool CPartialRecordFile::Remove() {
    if (!::DeleteFileW(m_paths.record.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        const DWORD dwError = ::GetLastError();
        runlog::Printf("partial download %s: the old record cannot be removed (error %lu)",
                       WideToUtf8(m_paths.record).c_str(), dwError);
        return false;
    }
    return true;
}

void CPartialRecordFile::Write(const PartialRecord& record) {
    const StepResult written = WritePartialRecord(m_paths.record, record);
    if (written) return;
    // Said once per package: a record that cannot be written every few
    // hundred milliseconds would fill the log.
    if (m_bWriteFailed) return;
    m_bWriteFailed = true;
    runlog::Printf("partial download %s: the record cannot be written (error %lu); not resumable",
                   WideToUtf8(m_paths.record).c_str(), written.dwError);
}

bool CPartialRecordFile::CutPart(uint64_t nBytes) {
    const StepResult cut = CutPartial(m_paths.part, nBytes);
    if (cut) return true;
    runlog::Printf("partial download %s: not cut to its first %llu bytes (error %lu)",
                   WideToUtf8(m_paths.part).c_str(), static_cast<unsigned long long>(nBytes), cut.dwError);
    return false;
}

bool CStreamRecord::OnDownloadStart(const DownloadAnswer& answer) {
    if (!m_file.Kept() || answer.bContinues) return true;
    if (!m_file.Remove()) return false;
    if (answer.bEncoded || answer.nTotal == 0) return true;
    PartialRecord record;
    record.url = m_url;
    record.validator = StrongValidator(answer.etag, answer.lastModified, answer.date);
    record.nLength = answer.nTotal;
    if (record.validator.empty()) return true;
    m_file.Write(record);
    return true;
}

void CStreamRecord::ContinueOneStream(const ResumePlan& plan) {
    if (!m_file.CutPart(plan.nOffset)) return;
    PartialRecord record;
    record.url = m_url;
    record.validator = plan.validator;
    record.nLength = plan.nTotal;
    m_file.Write(record);
}

void CRangesRecord::StartFrom(const ResumePlan& plan) {
    m_record = PartialRecord();
    m_record.url = m_url;
    m_record.validator = plan.validator;
    m_record.nLength = plan.nTotal;
    m_record.done = plan.done;
    m_record.bRanges = true;
}

bool CRangesRecord::StartHandedOver(const std::string& validator, uint64_t nLength, uint64_t nStreamBytes) {
    if (!m_file.CutPart(nStreamBytes)) return false;
    // A last batch that did not reach the file leaves it shorter.
    uint64_t nOnDisk = 0;
    if (!PartialFileBytes(m_file.Paths().part, nOnDisk)) nOnDisk = 0;
    if (!m_file.Remove()) return false;
    m_record = PartialRecord();
    m_record.url = m_url;
    m_record.validator = validator;
    m_record.nLength = nLength;
    m_record.bRanges = true;
    const uint64_t nDone = std::min({nStreamBytes, nOnDisk, nLength});
    if (nDone > 0) m_record.done.Add(0, nDone);
    m_file.Write(m_record);
    return true;
}

void CRangesRecord::OnRangesDone(const CByteRanges& done) {
    m_record.done = done;
    m_file.Write(m_record);
}
