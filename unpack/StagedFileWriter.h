// Writes staged files on threads of its own, so that unpacking the next
// entries (work for the processor) goes on while files are created, written
// and flushed (waiting for Wine's server and the disk). Each file is written
// whole or not at all: a file that fails, or is given up, is deleted.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "unpack/PieceQueue.h"

struct StagedFileInfo {
    std::wstring path;  // its folder exists
    bool bHasTime = false;
    FILETIME ftModified{};
    DWORD dwAttributes = 0;  // FILE_ATTRIBUTE_* bits to apply, 0 for none
};

class CStagedFileWriter {
public:
    // With bFlush, each file is flushed to disk before it is closed.
    explicit CStagedFileWriter(bool bFlush);
    // Gives up what is not finished: queued pieces are dropped, the files
    // being written are deleted, the threads have ended on return.
    ~CStagedFileWriter();
    CStagedFileWriter(const CStagedFileWriter&) = delete;
    CStagedFileWriter& operator=(const CStagedFileWriter&) = delete;

    // False when the threads could not be started.
    bool Start();

    // One file: Begin, any number of Write, then End, or Abort to give it up.
    // Each says false once the writer has failed; the caller stops then.
    bool Begin(size_t nFile, const StagedFileInfo& output);
    bool Write(const char* lpData, size_t nSize);
    bool End();
    void Abort();

    // Waits until every file given is written and closed. False when one
    // failed: its number and the Win32 error go to the pointers.
    bool Finish(size_t* pnFailedFile, DWORD* pdwError);
    // True once a file failed, with its number and the Win32 error.
    bool HasFailed(size_t* pnFailedFile, DWORD* pdwError) const;

    // The most bytes that waited for one writing thread at once.
    size_t PeakQueuedBytes() const;

private:
    // A writing thread with its queue. Files go to the lanes in turn: each
    // file's calls wait on Wine's server or on the disk, and two files in
    // flight keep both busy.
    struct Lane;

    bool Send(bool bLast);
    void Run(Lane& lane);
    void NoteFailure(size_t nFile, DWORD dwError);

    const bool m_bFlush;
    std::unique_ptr<Lane> m_lanes[2];
    size_t m_nLane = 0;   // the lane of the file being given
    FilePiece m_pending;  // the piece being filled by Write
    bool m_bInFile = false;
    bool m_bFirstSent = false;
    bool m_bStarted = false;
    std::mutex m_failureMutex;
    std::atomic<bool> m_bFailed{false};
    size_t m_nFailedFile = 0;  // written once, before m_bFailed is set
    DWORD m_dwError = 0;
};
