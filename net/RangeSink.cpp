#include "net/RangeSink.h"

#include <winioctl.h>

#include <algorithm>
#include <utility>

#include "base/FileOps.h"

namespace {

// Bytes ahead of the digest's prefix held in memory at most; the ranges in
// flight start near the prefix, so this covers them on a line where they
// keep pace with one another.
constexpr size_t kMaxHeldBytes = 8 * 1024 * 1024;
// Bytes read back in pieces of this size.
constexpr DWORD kReadBackBytes = 1024 * 1024;

OVERLAPPED At(uint64_t nOffset) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(nOffset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(nOffset >> 32);
    return at;
}

}  // namespace

StepResult CRangeSink::Open(const wchar_t* lpFilePath, uint64_t nTotal, const CByteRanges& kept) {
    Close();
    UniqueHandle file(::CreateFileW(lpFilePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return StepResult::FailedNow();
    // Each failure below is taken before the handle's owner closes it.
    // Without it NTFS fills the gap below a range written far ahead with
    // zeros first; the call fails harmlessly where the volume has no such files.
    DWORD nReturned = 0;
    ::DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &nReturned, nullptr);
    LARGE_INTEGER size = {};
    if (!::GetFileSizeEx(file.Get(), &size)) return StepResult::FailedNow();
    if (static_cast<uint64_t>(size.QuadPart) > nTotal) {
        if (!SetFileLength(file.Get(), nTotal)) return StepResult::FailedNow();
    }
    // No Win32 call: the digest could not be set up.
    if (!m_md5.Restart()) return StepResult::Failed(ERROR_OUTOFMEMORY);
    m_hFile = std::move(file);
    m_nTotal = nTotal;
    m_written = kept;
    m_written.Remove(nTotal, UINT64_MAX);
    return StepResult::Done();
}

bool CRangeSink::Write(uint64_t nOffset, std::vector<char>&& bytes) {
    const char* p = bytes.data();
    size_t nLeft = bytes.size();
    uint64_t nAt = nOffset;
    bool bOk = true;
    while (nLeft > 0) {
        // A synchronous handle writes at the offset the OVERLAPPED names.
        OVERLAPPED at = At(nAt);
        DWORD nWritten = 0;
        if (!::WriteFile(m_hFile.Get(), p, static_cast<DWORD>(std::min<size_t>(nLeft, 0x40000000)), &nWritten, &at) ||
            nWritten == 0) {
            bOk = false;
            break;
        }
        p += nWritten;
        nLeft -= nWritten;
        nAt += nWritten;
    }
    const uint64_t nTaken = nAt - nOffset;
    if (nTaken == 0) return bOk;
    m_written.Add(nOffset, nAt);
    if (nOffset == m_nDigested) {
        m_md5.Update(bytes.data(), static_cast<size_t>(nTaken));
        m_nDigested = nAt;
        TakeHeld();
    } else if (nOffset > m_nDigested && m_nHeldBytes + nTaken <= kMaxHeldBytes) {
        bytes.resize(static_cast<size_t>(nTaken));
        // A batch written early (for the record) is small in a large buffer:
        // what is held is bounded by its bytes, so it keeps no more.
        if (bytes.capacity() > 2 * bytes.size()) bytes.shrink_to_fit();
        m_nHeldBytes += static_cast<size_t>(nTaken);
        m_held.emplace(nOffset, std::move(bytes));
    }
    return bOk;
}

void CRangeSink::TakeHeld() {
    auto it = m_held.begin();
    while (it != m_held.end() && it->first <= m_nDigested) {
        const uint64_t nEnd = it->first + it->second.size();
        if (it->first == m_nDigested) {
            m_md5.Update(it->second.data(), it->second.size());
            m_nDigested = nEnd;
        }
        m_nHeldBytes -= it->second.size();
        it = m_held.erase(it);
    }
}

bool CRangeSink::Advance(uint64_t nMaxReadBytes) {
    TakeHeld();
    uint64_t nBudget = nMaxReadBytes;
    while (nBudget > 0) {
        uint64_t nEnd = m_written.RunEnd(m_nDigested);
        if (nEnd == m_nDigested) return true;
        // Up to the next held bytes, which need no reading.
        if (!m_held.empty()) nEnd = std::min(nEnd, m_held.begin()->first);
        if (m_readBuffer.empty()) m_readBuffer.resize(kReadBackBytes);
        const DWORD nWant = static_cast<DWORD>(std::min<uint64_t>({nEnd - m_nDigested, kReadBackBytes, nBudget}));
        OVERLAPPED at = At(m_nDigested);
        DWORD nRead = 0;
        if (!::ReadFile(m_hFile.Get(), m_readBuffer.data(), nWant, &nRead, &at) || nRead == 0) return false;
        m_md5.Update(m_readBuffer.data(), nRead);
        m_nDigested += nRead;
        m_nReadBack += nRead;
        nBudget -= std::min<uint64_t>(nBudget, nRead);
        TakeHeld();
    }
    return true;
}

std::string CRangeSink::FinalMd5Hex() {
    if (m_nDigested != m_nTotal) return std::string();
    return m_md5.FinalHex();
}

void CRangeSink::Close() {
    m_hFile.Reset();
    m_held.clear();
    m_nHeldBytes = 0;
    m_nDigested = 0;
    m_nReadBack = 0;
    m_written.Clear();
}
