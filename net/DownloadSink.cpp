#include "net/DownloadSink.h"

#include <algorithm>

#include "base/FileOps.h"

namespace {

// Received bytes are written to the file in pieces of about this size.
constexpr size_t kWriteBatchBytes = 512 * 1024;
// The kept part of a resumed download is read back in pieces of this size
// for its digest.
constexpr DWORD kDigestReadBytes = 1024 * 1024;

}  // namespace

void CDownloadSink::Reset() {
    m_hFile.Reset();
    m_batch.clear();
    m_md5.Restart();
}

StepResult CDownloadSink::Create(const wchar_t* lpFilePath) {
    m_hFile.Reset(CreateFileW(lpFilePath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    return IsOpen() ? StepResult::Done() : StepResult::FailedNow();
}

StepResult CDownloadSink::Continue(const wchar_t* lpFilePath, uint64_t nKept) {
    UniqueHandle file(CreateFileW(lpFilePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return StepResult::FailedNow();
    // Each failure below is taken before the handle's owner closes it.
    std::vector<char> buffer(kDigestReadBytes);
    uint64_t nLeft = nKept;
    while (nLeft > 0) {
        const DWORD nWant = static_cast<DWORD>(std::min<uint64_t>(nLeft, buffer.size()));
        DWORD nRead = 0;
        if (!ReadFile(file.Get(), buffer.data(), nWant, &nRead, nullptr)) return StepResult::FailedNow();
        // Shorter than the bytes it was said to keep.
        if (nRead == 0) return StepResult::Failed(ERROR_HANDLE_EOF);
        m_md5.Update(buffer.data(), nRead);
        nLeft -= nRead;
    }
    if (!SetFileLength(file.Get(), nKept)) return StepResult::FailedNow();
    m_hFile = std::move(file);
    return StepResult::Done();
}

bool CDownloadSink::Restart() {
    if (!SetFileLength(m_hFile.Get(), 0)) return false;
    m_batch.clear();
    m_md5.Restart();
    return true;
}

bool CDownloadSink::Append(const char* pData, size_t nBytes) {
    // libcurl hands over one TLS record at a time (16 KiB at most); under
    // Wine a WriteFile per record cost more than the decryption, so the
    // bytes go to the file in batches.
    try {
        m_batch.insert(m_batch.end(), pData, pData + nBytes);
    } catch (...) {
        return false;
    }
    return m_batch.size() < kWriteBatchBytes || Flush();
}

// Its own loop rather than a whole-buffer write: the digest covers exactly
// what reached the file, a full disk included.
bool CDownloadSink::Flush() {
    const char* p = m_batch.data();
    size_t nLeft = m_batch.size();
    while (nLeft > 0) {
        DWORD nWritten = 0;
        if (!WriteFile(m_hFile.Get(), p, static_cast<DWORD>(nLeft), &nWritten, nullptr) || nWritten == 0) {
            m_batch.clear();
            return false;
        }
        m_md5.Update(p, nWritten);
        p += nWritten;
        nLeft -= nWritten;
    }
    m_batch.clear();
    return true;
}
