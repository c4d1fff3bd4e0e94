// The file of a download over ranges: each range's bytes written where they
// belong, and the MD5 of the whole computed in order as the contiguous prefix
// grows. Bytes that arrive ahead of the prefix are held in memory, up to a
// bound, until the prefix reaches them; past the bound they are read back
// from the file then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "base/StepResult.h"
#include "net/ByteRanges.h"
#include "net/DownloadTap.h"

class CRangeSink {
public:
    // Told every byte the MD5 is told, in order, from the next Open on.
    void SetTap(CDownloadTap* pTap) { m_md5.SetTap(pTap); }
    // The part at lpFilePath, created when missing, for a file of nTotal
    // bytes of which kept are in it already: the digest reads them back as
    // the prefix reaches them. Anything past nTotal is cut off. Failed, with
    // the error of the failed call, when it cannot be opened.
    StepResult Open(const wchar_t* lpFilePath, uint64_t nTotal, const CByteRanges& kept);
    bool IsOpen() const { return static_cast<bool>(m_hFile); }
    // Writes bytes (taken over) at nOffset; false when the file took less.
    // What it took counts as written either way.
    bool Write(uint64_t nOffset, std::vector<char>&& bytes);
    // The bytes in the file, those kept before Open included.
    const CByteRanges& Written() const { return m_written; }
    // Moves the digest along the prefix, reading back at most nMaxReadBytes
    // of what is not held (UINT64_MAX: all the prefix). False when the file
    // could not be read.
    bool Advance(uint64_t nMaxReadBytes);
    uint64_t Digested() const { return m_nDigested; }
    // How many bytes the digest read back from the file so far.
    uint64_t ReadBack() const { return m_nReadBack; }
    // 32 lowercase hex digits once every byte is digested; empty before.
    std::string FinalMd5Hex();
    void Close();

private:
    void TakeHeld();

    UniqueHandle m_hFile;
    uint64_t m_nTotal = 0;
    CByteRanges m_written;
    // Bytes past the prefix, by offset, kept for the digest.
    std::map<uint64_t, std::vector<char>> m_held;
    size_t m_nHeldBytes = 0;
    uint64_t m_nDigested = 0;
    uint64_t m_nReadBack = 0;
    CDownloadDigest m_md5;
    std::vector<char> m_readBuffer;
};
