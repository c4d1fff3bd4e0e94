// The pieces of staged files on their way from the thread that unpacks them
// to the thread that writes them: first in, first out, bounded by the bytes
// it holds, so memory stays bounded whatever the package. Plain C++.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// A file is one or more pieces: the first opens it (and says where), the
// last completes it, an abort piece gives it up.
struct FilePiece {
    size_t nFile = 0;  // the caller's number of the file
    bool bFirst = false;
    bool bLast = false;
    bool bAbort = false;
    // With the first piece: where the file goes and what to set on it.
    std::wstring path;
    bool bHasTime = false;
    uint64_t nModified = 0;    // FILETIME ticks, UTC
    uint32_t nAttributes = 0;  // FILE_ATTRIBUTE_* bits, 0 for none
    std::vector<char> data;
};

class CPieceQueue {
public:
    explicit CPieceQueue(size_t nMaxBytes) : m_nMaxBytes(nMaxBytes) {}
    CPieceQueue(const CPieceQueue&) = delete;
    CPieceQueue& operator=(const CPieceQueue&) = delete;

    // When the piece would take the queue past its bound, waits until at
    // most half the bound is held and the piece fits (a piece of any size
    // goes into an empty queue). False once the queue is stopped: the piece
    // is dropped.
    bool Push(FilePiece piece);
    // Waits for the next piece; false once the queue is closed and drained,
    // or stopped.
    bool Pop(FilePiece& piece);
    // Nothing more comes: Pop hands out what is queued, then says false.
    void Close();
    // The writing side gives up: queued pieces are dropped, Push and Pop say
    // false from now on.
    void Stop();

    // The most bytes the queue held at once.
    size_t PeakBytes() const;

private:
    const size_t m_nMaxBytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FilePiece> m_pieces;
    size_t m_nBytes = 0;
    size_t m_nPeakBytes = 0;
    bool m_bClosed = false;
    bool m_bStopped = false;
    // Waiting threads of each side, so that a change wakes only when
    // somebody waits: every wake-up is a system call, and on Wine a costly one.
    int m_nWaitingPushers = 0;
    int m_nWaitingPoppers = 0;
};
