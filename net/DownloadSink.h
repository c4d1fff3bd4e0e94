// Where a download's bytes go: its file, written in batches, and the MD5 of
// exactly what reached the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Handles.h"
#include "base/StepResult.h"
#include "net/DownloadTap.h"

class CDownloadSink {
public:
    // Told every byte the MD5 is told, from the next Reset on (nullptr: none).
    void SetTap(CDownloadTap* pTap) { m_md5.SetTap(pTap); }
    // Starts a new digest and lets go of the last file.
    void Reset();
    // A new file at the path, replacing what is there. Failed, with the
    // error of the failed call, when it cannot be created.
    StepResult Create(const wchar_t* lpFilePath);
    // A partly received file continued after its first nKept bytes, which are
    // read back into the digest; anything after them is cut off. False when
    // the file is shorter or cannot be read.
    StepResult Continue(const wchar_t* lpFilePath, uint64_t nKept);
    bool IsOpen() const { return static_cast<bool>(m_hFile); }
    // The file from its first byte again, with a new digest.
    bool Restart();
    // Takes received bytes; a full batch goes to the file. False when the
    // bytes cannot be held or the file took less.
    bool Append(const char* pData, size_t nBytes);
    // Writes what the batch holds; false when the file took less. What did not
    // fit is dropped, so nothing is written twice.
    bool Flush();
    // 32 lowercase hex digits of what reached the file since Reset.
    std::string FinalMd5Hex() { return m_md5.FinalHex(); }
    void Close() { m_hFile.Reset(); }

private:
    UniqueHandle m_hFile;
    std::vector<char> m_batch;  // received bytes not yet written
    CDownloadDigest m_md5;
};
