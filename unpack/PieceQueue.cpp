#include "unpack/PieceQueue.h"

#include <algorithm>
#include <utility>

bool CPieceQueue::Push(FilePiece piece) {
    const size_t nSize = piece.data.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_bStopped && m_nBytes > 0 && m_nBytes + nSize > m_nMaxBytes) {
        // Once full, wait until half of it is written: for small files one
        // wake-up for many pieces rather than one for each (on Wine every
        // wake-up is a round trip to its server).
        ++m_nWaitingPushers;
        while (!m_bStopped && (m_nBytes > m_nMaxBytes / 2 || (m_nBytes > 0 && m_nBytes + nSize > m_nMaxBytes))) {
            m_changed.wait(lock);
        }
        --m_nWaitingPushers;
    }
    if (m_bStopped) return false;
    m_nBytes += nSize;
    m_nPeakBytes = std::max(m_nPeakBytes, m_nBytes);
    m_pieces.push_back(std::move(piece));
    if (m_nWaitingPoppers > 0) m_changed.notify_all();
    return true;
}

bool CPieceQueue::Pop(FilePiece& piece) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bStopped && !m_bClosed && m_pieces.empty()) {
        ++m_nWaitingPoppers;
        m_changed.wait(lock);
        --m_nWaitingPoppers;
    }
    if (m_bStopped || m_pieces.empty()) return false;
    piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_nBytes -= piece.data.size();
    if (m_nWaitingPushers > 0 && m_nBytes <= m_nMaxBytes / 2) m_changed.notify_all();
    return true;
}

void CPieceQueue::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bClosed = true;
    m_changed.notify_all();
}

void CPieceQueue::Stop() {
    std::deque<FilePiece> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopped = true;
        dropped.swap(m_pieces);
        m_nBytes = 0;
        m_changed.notify_all();
    }
    // The dropped pieces are freed here, outside the lock.
}

size_t CPieceQueue::PeakBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPeakBytes;
}
