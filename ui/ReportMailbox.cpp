#include "ui/ReportMailbox.h"

#include <algorithm>
#include <memory>

CReportMailbox::~CReportMailbox() {
    TakeAll();
}

bool CReportMailbox::Push(DownloadReport report) {
    Node* pHead = m_pHead.load(std::memory_order_relaxed);
    auto* node = new Node{std::move(report), pHead};
    // Once the exchange succeeds the node is the reader's, which may take and
    // free it at once: from then on only the head this exchange replaced is
    // looked at, never the node.
    while (!m_pHead.compare_exchange_weak(pHead, node, std::memory_order_release, std::memory_order_relaxed)) {
        node->pNext = pHead;
    }
    return pHead == nullptr;
}

std::vector<DownloadReport> CReportMailbox::TakeAll() {
    // The list is newest first; taking it whole avoids any ABA trouble.
    std::unique_ptr<Node> node(m_pHead.exchange(nullptr, std::memory_order_acquire));
    std::vector<DownloadReport> reports;
    while (node) {
        reports.push_back(std::move(node->report));
        node.reset(node->pNext);
    }
    std::reverse(reports.begin(), reports.end());
    return reports;
}
