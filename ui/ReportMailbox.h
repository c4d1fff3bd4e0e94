// Download reports handed from the download thread to the window's thread
// without a lock: the writer pushes, the reader takes everything at once.
#pragma once

#include <atomic>
#include <vector>

#include "ui/DownloadReport.h"

class CReportMailbox {
public:
    CReportMailbox() = default;
    ~CReportMailbox();
    CReportMailbox(const CReportMailbox&) = delete;
    CReportMailbox& operator=(const CReportMailbox&) = delete;

    // Adds a report; true when the box was empty, so the reader needs waking.
    bool Push(DownloadReport report);
    // Every report in the box, oldest first; the box is empty afterwards.
    std::vector<DownloadReport> TakeAll();

private:
    struct Node {
        DownloadReport report;
        Node* pNext = nullptr;
    };
    std::atomic<Node*> m_pHead{nullptr};
};
