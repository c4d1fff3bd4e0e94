#include "unpack/StagedFileWriter.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <system_error>
#include <utility>

#include "base/FileOps.h"
#include "base/Handles.h"

namespace {

// Bytes per WriteFile: small files go in one call, large ones in pieces this
// big, so that Wine's per-call cost disappears.
constexpr size_t kPieceBytes = 1 << 20;
// What may wait for the writing thread: a few pieces, enough to keep both
// threads busy, whatever the package holds.
constexpr size_t kMaxQueuedBytes = 4 * kPieceBytes;

// The stored time and attributes in one call through the open handle,
// instead of a time call and an attribute call by path after closing.
bool SetTimeAndAttributes(HANDLE hFile, bool bHasTime, uint64_t nModified, uint32_t nAttributes) {
    if (!bHasTime && nAttributes == 0) return true;
    FILE_BASIC_INFO info{};  // zero times and attributes: left as they are
    if (bHasTime) info.LastWriteTime.QuadPart = static_cast<LONGLONG>(nModified);
    info.FileAttributes = nAttributes;
    return ::SetFileInformationByHandle(hFile, FileBasicInfo, &info, sizeof(info)) != FALSE;
}

// The file being written. Until it is closed whole, it is deleted when the
// object goes, so a failed or abandoned file leaves nothing behind.
class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile() { Discard(); }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool Open(FilePiece& first) {
        Discard();
        m_path.swap(first.path);
        m_bHasTime = first.bHasTime;
        m_nModified = first.nModified;
        m_nAttributes = first.nAttributes;
        m_file.Reset(
            ::CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        return m_file.Valid();
    }
    bool IsOpen() const { return m_file.Valid(); }
    bool Write(const std::vector<char>& data) { return WriteAllBytes(m_file.Get(), data.data(), data.size()); }

    bool Complete(bool bFlush) {
        if (!SetTimeAndAttributes(m_file.Get(), m_bHasTime, m_nModified, m_nAttributes)) return false;
        if (bFlush && !::FlushFileBuffers(m_file.Get())) return false;
        m_file.Reset();
        return true;
    }

    void Discard() {
        if (!m_file) return;
        // A read-only attribute set before a failed flush would refuse the
        // deletion: it goes first, through the handle still open.
        if (m_nAttributes != 0) SetTimeAndAttributes(m_file.Get(), false, 0, FILE_ATTRIBUTE_NORMAL);
        m_file.Reset();
        ::DeleteFileW(m_path.c_str());
    }

private:
    UniqueHandle m_file;
    std::wstring m_path;
    bool m_bHasTime = false;
    uint64_t m_nModified = 0;
    uint32_t m_nAttributes = 0;
};

}  // namespace

struct CStagedFileWriter::Lane {
    explicit Lane(size_t nMaxBytes) : queue(nMaxBytes) {}
    CPieceQueue queue;
    std::thread thread;
};

CStagedFileWriter::CStagedFileWriter(bool bFlush) : m_bFlush(bFlush) {
    for (std::unique_ptr<Lane>& lane : m_lanes) lane.reset(new Lane(kMaxQueuedBytes / std::size(m_lanes)));
}

CStagedFileWriter::~CStagedFileWriter() {
    for (std::unique_ptr<Lane>& lane : m_lanes) lane->queue.Stop();
    for (std::unique_ptr<Lane>& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
}

bool CStagedFileWriter::Start() {
    try {
        for (std::unique_ptr<Lane>& lane : m_lanes) {
            Lane* pLane = lane.get();
            lane->thread = std::thread([this, pLane] { Run(*pLane); });
        }
    } catch (const std::system_error&) {
        return false;
    }
    m_bStarted = true;
    return true;
}

bool CStagedFileWriter::Begin(size_t nFile, const StagedFileInfo& output) {
    // Without every thread, pieces would wait in a queue nobody empties.
    if (!m_bStarted || m_bFailed.load(std::memory_order_acquire)) return false;
    m_nLane = (m_nLane + 1) % std::size(m_lanes);
    m_pending = FilePiece();
    m_pending.nFile = nFile;
    m_pending.path = output.path;
    m_pending.bHasTime = output.bHasTime;
    m_pending.nModified =
        (static_cast<uint64_t>(output.ftModified.dwHighDateTime) << 32) | output.ftModified.dwLowDateTime;
    m_pending.nAttributes = output.dwAttributes;
    m_bInFile = true;
    m_bFirstSent = false;
    return true;
}

bool CStagedFileWriter::Write(const char* lpData, size_t nSize) {
    if (!m_bInFile || m_bFailed.load(std::memory_order_acquire)) return false;
    while (nSize > 0) {
        if (m_pending.data.capacity() == 0) m_pending.data.reserve(nSize < kPieceBytes ? nSize : kPieceBytes);
        const size_t nRoom = kPieceBytes - m_pending.data.size();
        const size_t nTake = nSize < nRoom ? nSize : nRoom;
        m_pending.data.insert(m_pending.data.end(), lpData, lpData + nTake);
        lpData += nTake;
        nSize -= nTake;
        if (m_pending.data.size() == kPieceBytes && !Send(false)) return false;
    }
    return true;
}

bool CStagedFileWriter::End() {
    if (!m_bInFile) return false;
    m_bInFile = false;
    return Send(true) && !m_bFailed.load(std::memory_order_acquire);
}

void CStagedFileWriter::Abort() {
    if (!m_bInFile) return;
    m_bInFile = false;
    // Nothing of the file reached its thread: nothing to undo there.
    if (!m_bFirstSent) return;
    FilePiece abort;
    abort.nFile = m_pending.nFile;
    abort.bAbort = true;
    m_lanes[m_nLane]->queue.Push(std::move(abort));
}

bool CStagedFileWriter::Send(bool bLast) {
    FilePiece piece;
    piece.nFile = m_pending.nFile;
    piece.bFirst = !m_bFirstSent;
    piece.bLast = bLast;
    if (piece.bFirst) {
        piece.path = m_pending.path;
        piece.bHasTime = m_pending.bHasTime;
        piece.nModified = m_pending.nModified;
        piece.nAttributes = m_pending.nAttributes;
    }
    piece.data.swap(m_pending.data);
    m_bFirstSent = true;
    return m_lanes[m_nLane]->queue.Push(std::move(piece));
}

bool CStagedFileWriter::Finish(size_t* pnFailedFile, DWORD* pdwError) {
    for (std::unique_ptr<Lane>& lane : m_lanes) lane->queue.Close();
    for (std::unique_ptr<Lane>& lane : m_lanes) {
        if (lane->thread.joinable()) lane->thread.join();
    }
    return !HasFailed(pnFailedFile, pdwError);
}

bool CStagedFileWriter::HasFailed(size_t* pnFailedFile, DWORD* pdwError) const {
    if (!m_bFailed.load(std::memory_order_acquire)) return false;
    if (pnFailedFile) *pnFailedFile = m_nFailedFile;
    if (pdwError) *pdwError = m_dwError;
    return true;
}

size_t CStagedFileWriter::PeakQueuedBytes() const {
    size_t nPeak = 0;
    for (const std::unique_ptr<Lane>& lane : m_lanes) nPeak = std::max(nPeak, lane->queue.PeakBytes());
    return nPeak;
}

void CStagedFileWriter::NoteFailure(size_t nFile, DWORD dwError) {
    {
        // The first failure is the one reported. It is recorded before any
        // queue stops, so that a push refused by a stopped queue always
        // finds it, whichever lane failed first.
        std::lock_guard<std::mutex> lock(m_failureMutex);
        if (!m_bFailed.load(std::memory_order_relaxed)) {
            m_nFailedFile = nFile;
            m_dwError = dwError;
            m_bFailed.store(true, std::memory_order_release);
        }
    }
    // The unpacking side learns it at its next piece; every lane stops.
    for (std::unique_ptr<Lane>& lane : m_lanes) lane->queue.Stop();
}

void CStagedFileWriter::Run(Lane& lane) {
    StagedFile file;
    FilePiece piece;
    // Nothing here allocates but the queue's hand-over, which moves.
    while (lane.queue.Pop(piece)) {
        if (piece.bAbort) {
            file.Discard();
            continue;
        }
        bool bOk = true;
        if (piece.bFirst) bOk = file.Open(piece);
        bOk = bOk && file.IsOpen() && file.Write(piece.data);
        if (bOk && piece.bLast) bOk = file.Complete(m_bFlush);
        if (!bOk) {
            const DWORD dwError = ::GetLastError();
            file.Discard();
            NoteFailure(piece.nFile, dwError);
            return;
        }
    }
    // Stopped before the last piece of a file came: that file goes.
    file.Discard();
}
